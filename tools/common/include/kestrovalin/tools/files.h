#pragma once
// Files the tools read line by line, and files they write for the user
// whole or not at all.
#include <cstdio>
#include <string>

namespace kestrovalin::tools {

// Reads one line of `file` into `line` without its end ("\n"); false at the
// end of the file. Throws std::runtime_error naming `path` on a read error.
bool readLine(std::FILE* file, const std::string& path, std::string& line);

// Writes `text` through an OutputFile: to a temporary file beside `path`,
// put in place when complete, so that `path` holds the whole text or stays
// as it was. Throws OutputError (a std::runtime_error) naming `path` and the
// reason when it cannot.
void writeFileWhole(const std::string& path, const std::string& text);

}  // namespace kestrovalin::tools
