// `novrel-launcher --diagnose [--exit-code N] [--json] FILE...`: the staff's
// reading of a player's files, with no window, network or data folder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace novrel::doctor {

// `args` are the words after "--diagnose". Prints the diagnosis to `out`
// (French text, or one JSON object with --json) and answers 0; a wrong
// command line or no readable file gets a French line on `err` and 2.
int diagnose_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace novrel::doctor
