#pragma once

// Submission of a converted message by SMTP to the reinjection address: the mail server's own
// second smtpd, which runs the organisation's other milters but not this one. The message
// leaves with the envelope sender of the original and the recipients it is meant for; every
// recipient must be accepted, or none is (a partly accepted submission would leave some
// recipients without any message).

#include <string>
#include <string_view>
#include <vector>

namespace kvt::gate {

// "HOST:PORT" (a name or IPv4 address; "[v6]:PORT" for IPv6).
struct ReinjectionTarget {
  std::string address;
  int timeoutSeconds = 60;
};

struct Submission {
  bool accepted = false;
  // The server's last reply or why the submission failed, for the log.
  std::string detail;
  // Not accepted, but the connection failed after the server's last positive reply: it may hold
  // the message all the same (its answer to the end of the data was lost).
  bool answerLost = false;
};

// Sends message (RFC 5322, any line ends: they go out as CR LF, leading dots doubled) from
// sender to recipients. accepted only when the server took the message after DATA. Each thread
// keeps its connection to the server for its next message; one the server closed meanwhile is
// replaced.
Submission Submit(const ReinjectionTarget& target, std::string_view sender,
                  const std::vector<std::string>& recipients, std::string_view message);

// The message with CR LF line ends, whatever it had.
std::string WithCrLf(std::string_view message);

// Sets up the SMTP library once for the process, before any thread submits.
bool PrepareReinjection(std::string& error);

}  // namespace kvt::gate
