#pragma once

// Where the tests find the source tree, the build tree and the programs they run. The paths are
// compiled into source_paths.cpp alone, so that no other test object depends on where the
// checkout lies and a second checkout reuses the compiler cache's objects.

namespace kvt_test_paths {

const char* SourceDir();
const char* BinaryDir();
const char* KvtconvPath();
const char* ModulePath();

}  // namespace kvt_test_paths

#define KVT_SOURCE_DIR (::kvt_test_paths::SourceDir())
#define KVT_BINARY_DIR (::kvt_test_paths::BinaryDir())
#define KVTCONV_PATH (::kvt_test_paths::KvtconvPath())
#define KVT_MODULE_PATH (::kvt_test_paths::ModulePath())
