// The tool's JSON form of a decomposed message, compiled into the tool's tests so that they can
// check it in process as well as through kvtconv.
#include "cli/json_stream.cpp"   // NOLINT(bugprone-suspicious-include)
#include "cli/decomposed_message_json.cpp"  // NOLINT(bugprone-suspicious-include)
