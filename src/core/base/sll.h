// Singly linked FIFO list and the blocking queue built on it. Every queue
// between threads in the toolkit is one of these; they hold pointers only.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "core/base/fatal.h"

template <typename T> class sll {
public:
    struct node {
        T item;
        node *next;
    };

    sll() = default;
    sll(const sll &) = delete;
    sll &operator=(const sll &) = delete;
    ~sll() { clear(); }

    void append(T item) {
        node *n = new node{item, nullptr};
        if (_last) _last->next = n;
        else _first = n;
        _last = n;
        ++_count;
    }

    T behead() {
        TESK_ABORT_UNLESS(_first != nullptr && "_first != __null");
        node *n = _first;
        _first = n->next;
        if (!_first) _last = nullptr;
        --_count;
        T item = n->item;
        delete n;
        return item;
    }

    T &first_item() {
        TESK_ABORT_UNLESS(_first != nullptr && "_first != __null");
        return _first->item;
    }

    bool contains(const T &item) const {
        for (node *n = _first; n; n = n->next)
            if (n->item == item) return true;
        return false;
    }

    // Frees the nodes that are left, never the items.
    void clear() {
        while (_first) {
            node *n = _first;
            _first = n->next;
            delete n;
        }
        _last = nullptr;
        _count = 0;
    }

    int32_t count() const { return _count; }
    bool empty() const { return _count == 0; }
    node *head() const { return _first; }

private:
    node *_first = nullptr;
    node *_last = nullptr;
    int32_t _count = 0;
};

// Blocking FIFO queue of pointers; a null item is a valid item (a stop request).
template <typename T> class syncQueue {
public:
    syncQueue() {
        pthread_mutexattr_init(&_attr);
        pthread_mutex_init(&_mutex, &_attr);
        pthread_cond_init(&_cond, nullptr);
    }
    syncQueue(const syncQueue &) = delete;
    syncQueue &operator=(const syncQueue &) = delete;
    ~syncQueue() {
        pthread_cond_destroy(&_cond);
        pthread_mutex_destroy(&_mutex);
        pthread_mutexattr_destroy(&_attr);
    }

    void push(T item) {
        pthread_mutex_lock(&_mutex);
        _list.append(item);
        pthread_cond_signal(&_cond);
        pthread_mutex_unlock(&_mutex);
    }

    T pop() {
        pthread_mutex_lock(&_mutex);
        while (_list.empty()) pthread_cond_wait(&_cond, &_mutex);
        T item = _list.behead();
        pthread_mutex_unlock(&_mutex);
        return item;
    }

    int32_t count() {
        pthread_mutex_lock(&_mutex);
        int32_t n = _list.count();
        pthread_mutex_unlock(&_mutex);
        return n;
    }

private:
    pthread_mutexattr_t _attr;
    pthread_mutex_t _mutex;
    pthread_cond_t _cond;
    sll<T> _list;
};
