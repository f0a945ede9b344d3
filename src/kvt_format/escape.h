#pragma once

// The escape byte of the KVT format: an ESC (27) protects the character after it, a bar or an
// ESC that belongs to a text sub-field, so that it is never taken as a separator. Readers drop
// it from texts; writers put it before each such character.

namespace kvt {

inline constexpr char kEscape = '\x1b';

}  // namespace kvt
