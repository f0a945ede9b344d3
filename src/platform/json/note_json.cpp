#include "platform/json/note_json.h"
