// The tool's JSON form of a decomposed message, compiled into the tool's tests so that they can
// check it in process as well as through kvtconv.
#include "cli/json_stream.cpp"           // NOLINT(bugprone-suspicious-include)
#include "cli/message_json_reading.cpp"  // NOLINT(bugprone-suspicious-include)
#include "cli/message_json_writing.cpp"  // NOLINT(bugprone-suspicious-include)
