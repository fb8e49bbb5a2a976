// A short message from the user to the makers, sent from the page's feedback
// dialog: checked here, then posted as JSON over HTTPS. Nothing is stored and
// nothing is retried; the caller only learns whether it was accepted.
//
// The message's title and body never go to the log, only their length.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/settings/node_options.h"
#include "base/error.h"

namespace app::page {

// Limits in characters (code points), counted after white space at both ends
// is removed.
inline constexpr size_t kFeedbackTitleMax = 100;
inline constexpr size_t kFeedbackBodyMax = 5000;

// Where a message goes. Only "https://host[:port]/path" is accepted, and the
// server's certificate and name are always checked.
struct FeedbackEndpoint {
  std::string url;
  // A PEM file of the certificates to trust instead of the system's; tests
  // set it to their own authority, the program never does.
  std::string ca_file;
  // The whole exchange, from connecting to the last byte read.
  std::chrono::milliseconds limit{15000};
};

// One message and what is said about the sender's program.
struct FeedbackMessage {
  std::string title;
  std::string body;
  std::string lang;     // the language code, such as "ko"
  std::string os;       // "linux", "windows"
  std::string os_name;  // readable
  std::string version;  // the build text, or the version when there is none
};

// Trims the title and the body and checks them against the limits: the
// title's checks first. The error is the translated text for the page.
[[nodiscard]] base::Result<void> CheckFeedback(std::string& title, std::string& body);

// The request body: one JSON object of six strings in a fixed key order.
std::string FeedbackJSON(const FeedbackMessage& m);

// Checks the message and posts it. Blocks for at most `to.limit`, less when
// `stop` is requested. Only a reply of 200 is success; every error is the
// translated text to show.
[[nodiscard]] base::Result<void> PostFeedback(std::stop_token stop, const FeedbackEndpoint& to, FeedbackMessage m);

// The page's feedback: the program's language, the platform and version of
// `o`, posted to the program's feedback endpoint.
[[nodiscard]] base::Result<void> SendFeedback(const settings::Options& o, std::stop_token stop, std::string_view title,
                                              std::string_view body);

}  // namespace app::page
