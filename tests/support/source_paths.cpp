/*
 * Returns each test path as the text of a macro supplied when this file is compiled, so only this
 * object records the checkout's location.
 */
#include "support/source_paths.h"

namespace kvt_test_paths {

const char* SourceDir() { return KVT_SOURCE_DIR_TEXT; }
const char* BinaryDir() { return KVT_BINARY_DIR_TEXT; }
const char* KvtconvPath() { return KVTCONV_PATH_TEXT; }
const char* KvtgatePath() { return KVTGATE_PATH_TEXT; }
const char* ModulePath() { return KVT_MODULE_PATH_TEXT; }
const char* SharedDir() { return KVT_SHARED_DIR_TEXT; }

}  // namespace kvt_test_paths
