#include "platform/smtp/smtp_reply.h"

#include <cstring>
#include <utility>

namespace platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SmtpReplyLine ParseSmtpReplyLine(std::string text) {
  SmtpReplyLine line;
  const bool has_code = text.size() >= 3 && IsDigit(text[0]) && IsDigit(text[1]) && IsDigit(text[2]);
  const char separator = text.size() > 3 ? text[3] : ' ';
  if (!has_code || (separator != ' ' && separator != '-')) {
    line.malformed = true;
  } else {
    line.code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    line.last = separator == ' ';
  }
  line.text = std::move(text);
  return line;
}

void SmtpReplyReader::Feed(const char* data, std::size_t n) {
  while (n > 0) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - data) : n;
    const std::size_t room = kMaxSmtpReplyLine + 1 - partial_.size();  // +1: a CR before LF
    if (take > room) partial_truncated_ = true;
    partial_.append(data, take < room ? take : room);
    if (lf == nullptr) return;
    FinishLine();
    data += take + 1;
    n -= take + 1;
  }
}

void SmtpReplyReader::FinishLine() {
  if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
  bool truncated = partial_truncated_;
  if (partial_.size() > kMaxSmtpReplyLine) {
    partial_.resize(kMaxSmtpReplyLine);
    truncated = true;
  }
  SmtpReplyLine line = ParseSmtpReplyLine(std::move(partial_));
  line.truncated = truncated;
  lines_.push_back(std::move(line));
  partial_.clear();
  partial_truncated_ = false;
}

bool SmtpReplyReader::Next(SmtpReplyLine* line) {
  if (lines_.empty()) return false;
  *line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

void SmtpReplyReader::Reset() {
  partial_.clear();
  partial_truncated_ = false;
  lines_.clear();
}

}  // namespace platform
