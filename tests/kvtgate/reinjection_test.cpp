// Submission to the reinjection server: one connection per thread, kept between messages, and a
// connection the server closed while idle replaced without losing the message.

#include "kvtgate/reinjection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kvt::gate {
namespace {

// A small SMTP server on loopback that takes every message, counts its connections and keeps
// the messages' envelopes; with closeAfterEachMessage it hangs up once a message is taken, as a
// server does at its idle timeout.
class SmtpServer {
 public:
  explicit SmtpServer(bool closeAfterEachMessage) : closeAfterEachMessage_(closeAfterEachMessage) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SmtpServer() {
    shutdown(listener_, SHUT_RDWR);
    shutdown(client_, SHUT_RDWR);  // a connection the submitting side keeps open
    close(listener_);
    thread_.join();
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }
  std::vector<std::string> Senders() const { return senders_; }

 private:
  void Serve() {
    for (;;) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      ++connections_;
      client_ = client;
      Talk(client);
      client_ = -1;
      close(client);
    }
  }

  // One connection, served to its end (the test submits from one thread at a time).
  void Talk(int client) {
    auto say = [&](const std::string& line) {
      const std::string text = line + "\r\n";
      return send(client, text.data(), text.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(text.size());
    };
    std::string pending;
    auto line = [&](std::string& out) {
      for (;;) {
        if (const auto end = pending.find("\r\n"); end != std::string::npos) {
          out = pending.substr(0, end);
          pending.erase(0, end + 2);
          return true;
        }
        char buffer[4096];
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
    };
    say("220 sink ESMTP");
    std::string command;
    while (line(command)) {
      if (command.rfind("EHLO", 0) == 0 || command.rfind("HELO", 0) == 0) {
        say("250 sink");
      } else if (command.rfind("MAIL FROM:", 0) == 0) {
        senders_.push_back(command.substr(10));
        say("250 ok");
      } else if (command.rfind("RCPT TO:", 0) == 0 || command.rfind("RSET", 0) == 0 ||
                 command.rfind("NOOP", 0) == 0) {
        say("250 ok");
      } else if (command == "DATA") {
        say("354 go on");
        std::string data;
        while (line(data) && data != ".") {
        }
        say("250 taken");
        if (closeAfterEachMessage_) return;
      } else if (command == "QUIT") {
        say("221 bye");
        return;
      } else {
        say("502 unknown");
      }
    }
  }

  bool closeAfterEachMessage_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> client_{-1};
  std::vector<std::string> senders_;  // written by the server thread between the test's calls
  std::thread thread_;
};

struct Kept {
  const char* name;
  bool serverHangsUp;
  int connections;  // for three messages from one thread
};

class KeptConnection : public ::testing::TestWithParam<Kept> {};

TEST_P(KeptConnection, EveryMessageIsAcceptedOverAsFewConnectionsAsTheServerAllows) {
  std::string error;
  ASSERT_TRUE(PrepareReinjection(error)) << error;
  // Each server on a thread of its own that submits: the thread's connection is a new one.
  std::thread([&] {
    SmtpServer server(GetParam().serverHangsUp);
    for (const char* sender : {"a@acme.example", "b@acme.example", "c@acme.example"}) {
      const Submission submission =
          Submit({server.Address(), 10}, sender, {"bob@example.org"}, "Subject: x\n\n.x\n");
      EXPECT_TRUE(submission.accepted) << submission.detail;
    }
    EXPECT_EQ(server.Connections(), GetParam().connections);
    EXPECT_EQ(server.Senders(), (std::vector<std::string>{"<a@acme.example>", "<b@acme.example>",
                                                          "<c@acme.example>"}));
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Servers, KeptConnection,
                         ::testing::Values(Kept{"kept", false, 1}, Kept{"closed_when_idle", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvt::gate
