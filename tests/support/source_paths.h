#pragma once

// Where the tests find the source tree, the build tree and the programs they run. The paths are
// compiled into source_paths.cpp alone, so that no other test object depends on where the
// checkout lies and a second checkout reuses the compiler cache's objects.

namespace kvt_test_paths {

const char* SourceDir();
const char* BinaryDir();
const char* KvtconvPath();
const char* KvtgatePath();
const char* ModulePath();
// The folder of public test data beside the checkout (ical-samples/, mail-samples/,
// standards/): read where it lies, never copied into the project.
const char* SharedDir();

}  // namespace kvt_test_paths

#define KVT_SOURCE_DIR (::kvt_test_paths::SourceDir())
#define KVT_BINARY_DIR (::kvt_test_paths::BinaryDir())
#define KVTCONV_PATH (::kvt_test_paths::KvtconvPath())
#define KVTGATE_PATH (::kvt_test_paths::KvtgatePath())
#define KVT_MODULE_PATH (::kvt_test_paths::ModulePath())
#define KVT_SHARED_DIR (::kvt_test_paths::SharedDir())
