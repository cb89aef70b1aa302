// Where the reference driver keeps its database: the folder ATTRCLIENT_STORE
// names, else $XDG_DATA_HOME/attrclient, else ~/.local/share/attrclient.
#pragma once

#include <cstddef>

namespace attrclient::refdriver::posix {

inline constexpr char kDatabaseFileName[] = "attrclient.db";

// Writes the database's path; false when no folder can be named or the path
// is too long. *named: whether ATTRCLIENT_STORE named the folder.
bool DatabasePath(char* path, std::size_t capacity, bool* named = nullptr);

// Makes the folder of a path (mode 0700 exactly), with `parents` every
// folder above it that is missing too; 0 or an errno value (ENOENT: without
// `parents`, the folder above it is missing). Folders that exist are left as
// they are. A folder ATTRCLIENT_STORE names is made without parents: a
// mistyped setting must not make a tree of folders nobody asked for.
int MakeFolderOf(const char* path, bool parents);

}  // namespace attrclient::refdriver::posix
