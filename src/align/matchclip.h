// The soft clip of a transcript of matching columns only, the one kind most
// reads align with, found without scoring it column by column.
#pragma once

#include <string>

class nawm;
class teskparam;

// When the transcript holds matching columns ('|') only and the clip settings
// are covered, sets first to the first column scoretranscript keeps (it keeps
// every column to the end) and returns true; false otherwise (the transcript
// must then be scored).
bool matchonlyclip(const nawm &read, const std::string &trans, const teskparam &param, int &first);
