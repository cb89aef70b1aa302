// Where the reference driver keeps its database: the folder ATTRCLIENT_STORE
// names, else $XDG_DATA_HOME/attrclient, else ~/.local/share/attrclient.
#pragma once

#include <cstddef>

namespace attrclient::refdriver::posix {

inline constexpr char kDatabaseFileName[] = "attrclient.db";

// Writes the database's path; false when no folder can be named or the path is too long.
bool DatabasePath(char* path, std::size_t capacity);

// Makes the folder of a path and every folder above it that is missing
// (mode 0700 exactly); 0 or an errno value. Folders that exist are left as they are.
int MakeFolderOf(const char* path);

}  // namespace attrclient::refdriver::posix
