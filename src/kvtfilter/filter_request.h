#pragma once

// What the content filter's pipe client hands the resident filter daemon over its Unix socket:
// the envelope facts Postfix's pipe(8) gives on the command line and the message it gives on
// standard input. A head of "name: value" lines, a blank line, then exactly "size" bytes of
// message. The daemon answers one line, "ok ..." or "defer ...".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::filter {

struct FilterRequest {
  std::string sender;  // empty for the null sender
  std::vector<std::string> recipients;
  std::string clientAddress;  // empty for local submission
  std::string saslLogin;
  std::string queueId;
  std::string message;
};

// The head of a request, up to and including its blank line; false when a value holds a line
// end (no address from the mail server does, so one that does is refused, not cut).
bool WriteRequestHead(const FilterRequest& request, std::string& head);

// Reads a head (without its blank line) into request; the size of the message that follows.
// None with error when a line is unknown, malformed or repeated.
std::optional<std::size_t> ReadRequestHead(std::string_view head, FilterRequest& request,
                                           std::string& error);

// The one line of the answer, and what it says.
struct FilterAnswer {
  bool delivered = false;  // false: the mail server is to try again later
  std::string detail;
};
std::string WriteAnswer(const FilterAnswer& answer);
FilterAnswer ReadAnswer(std::string_view line);

// The largest head a request may have (a message to thousands of recipients fits).
inline constexpr std::size_t kMaxHeadBytes = std::size_t{4} << 20;

}  // namespace kvt::filter
