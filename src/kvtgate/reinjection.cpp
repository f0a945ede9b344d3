#include "kvtgate/reinjection.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace kvt::gate {
namespace {

struct EasyRelease {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListRelease {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
  std::string_view rest;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->rest.size());
  std::memcpy(buffer, upload->rest.data(), n);
  upload->rest.remove_prefix(n);
  return n;
}

// Addresses reach the library as "<addr>"; a CR or LF in one would end the command early.
bool SafeAddress(std::string_view address) {
  return address.find_first_of("\r\n<>") == std::string_view::npos;
}

}  // namespace

bool PrepareReinjection(std::string& error) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    error = "the SMTP library cannot be set up";
    return false;
  }
  return true;
}

std::string WithCrLf(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32);
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += c;
    if (c == '\r' && (i + 1 == message.size() || message[i + 1] != '\n')) out += '\n';
  }
  return out;
}

namespace {

// The connection of one thread to the reinjection server, kept open between messages: a
// message then costs the server no new connection, greeting and EHLO. libcurl notices a
// connection the server closed meanwhile and opens a new one.
class ReinjectionConnection {
 public:
  ReinjectionConnection() : easy_(curl_easy_init()) {}

  Submission Submit(const ReinjectionTarget& target, std::string_view sender,
                    const std::vector<std::string>& recipients, std::string_view message);

 private:
  std::unique_ptr<CURL, EasyRelease> easy_;
};

Submission ReinjectionConnection::Submit(const ReinjectionTarget& target, std::string_view sender,
                                         const std::vector<std::string>& recipients,
                                         std::string_view message) {
  Submission result;
  if (recipients.empty()) {
    result.detail = "no recipients";
    return result;
  }
  if (!SafeAddress(sender)) {
    result.detail = "the sender cannot be written in SMTP";
    return result;
  }
  if (!easy_) easy_.reset(curl_easy_init());
  if (!easy_) {
    result.detail = "the SMTP library has no room";
    return result;
  }
  std::unique_ptr<curl_slist, ListRelease> list;
  for (const auto& recipient : recipients) {
    if (!SafeAddress(recipient)) {
      result.detail = "a recipient cannot be written in SMTP";
      return result;
    }
    // The head of the list stays the same after the first item.
    curl_slist* head = curl_slist_append(list.get(), ("<" + recipient + ">").c_str());
    if (head == nullptr) {
      result.detail = "the SMTP library has no room";
      return result;
    }
    if (!list) list.reset(head);
  }
  const std::string url = "smtp://" + target.address + "/kvtgate";
  const std::string from = std::string("<").append(sender).append(">");
  const std::string body = WithCrLf(message);
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = easy_.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, list.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(target.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(target.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no alarm() for name look-ups
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  CURLcode code = CURLE_OK;
  long reply = 0;
  for (const bool fresh : {false, true}) {
    Upload upload{body};
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    errorText[0] = '\0';
    code = curl_easy_perform(h);
    reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    // A kept connection that failed before the server answered anything (it was closed while
    // idle) is tried once more on a new one; any answer means the server saw the message.
    if (code == CURLE_OK || connects > 0 || reply != 0) break;
  }
  // The options point into this call's strings: none is left behind for the next message.
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  result.accepted = code == CURLE_OK && reply >= 200 && reply < 300;
  result.answerLost = !result.accepted && code != CURLE_OK &&
                      (reply == 354 || (reply >= 200 && reply < 300));
  result.detail = "reinjection to " + target.address + ": " +
                  (code == CURLE_OK ? std::string("accepted")
                                    : std::string(errorText[0] != '\0' ? errorText
                                                                       : curl_easy_strerror(code))) +
                  (reply != 0 ? " (reply " + std::to_string(reply) + ")" : "");
  return result;
}

}  // namespace

Submission Submit(const ReinjectionTarget& target, std::string_view sender,
                  const std::vector<std::string>& recipients, std::string_view message) {
  // libmilter serves each connection of the mail server on a thread of its own.
  thread_local ReinjectionConnection connection;
  return connection.Submit(target, sender, recipients, message);
}

}  // namespace kvt::gate
