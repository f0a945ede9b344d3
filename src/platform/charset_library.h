#pragma once

// The character-set library: code pages by number and text conversion between them (iconv).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support_library.h"

namespace platform {

// The library's intermediate character set (UTF-16LE).
constexpr uint32_t kIntermediateCharset = 160;

// Status values of the library; 0 is success.
enum CharsetStatus : int {
  kCharsetOk = 0,
  kUnknownCodePage = 1,
  kConverterUnavailable = 2,
  kUnconvertibleText = 3,
  kIncompleteText = 4,
};

// The iconv name of a code page number (437, 850, 852, 866, 874, 932, 936, 949, 950,
// 1250 to 1258, 65001 for UTF-8, 160 the intermediate set); none for an unknown number.
std::optional<std::string> CodePageEncoding(uint32_t codePage);

struct CodePageTable {
  uint32_t codePage = 0;
  std::string encoding;
};

// An open converter: one code page, or the intermediate set.
struct CharsetConverter {
  uint32_t codePage = 0;
  std::string encoding;
};

int LoadCodePage(CodePageTable& table, uint32_t codePage);
int OpenConverter(std::optional<CharsetConverter>& handle, uint32_t context,
                  const ConvertOptions& options, const CodePageTable& table);
// Opens the intermediate set (number 160).
int OpenConverter(std::optional<CharsetConverter>& handle, uint32_t context,
                  const ConvertOptions& options, uint32_t intermediate);
void CloseConverter(std::optional<CharsetConverter>& handle);

// Converts source (text of source's code page) into destination (target's code page).
// A character that the target cannot hold fails the conversion: no substitution.
int ConvertText(const CharsetConverter& target, const CharsetConverter& source,
                std::string& destination, std::string_view text);

// Convenience over the same machinery: code page to code page.
int ConvertCodePage(uint32_t to, uint32_t from, std::string& destination, std::string_view text);

// Lead-byte test of a multi-byte code page (932, 936, 949, 950); never true for others.
bool IsLeadByte(uint32_t codePage, unsigned char byte);

}  // namespace platform
