#include "platform/smtp/smtp_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/base/posix_file.h"
#include "platform/smtp/smtp_errors.h"

namespace platform {

namespace {

constexpr std::size_t kBase64LineChars = 76;

// Characters up to the blank are trimmed from both ends, as the settings
// lists hold names typed or pasted by hand.
std::string TrimFileName(const std::string& name) {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ') --end;
  return name.substr(begin, end - begin);
}

std::string FileBaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A MIME parameter value as a quoted string (RFC 2045).
std::string Quoted(const std::string& value) {
  std::string q = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + '"';
}

// 128 random bits; base64 lines, whose alphabet has no "_", cannot hold it.
std::string NewBoundary() {
  char hex[40];
  std::snprintf(hex, sizeof hex, "%016llx%016llx",
                static_cast<unsigned long long>(QRandomGenerator::global()->generate64()),
                static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
  return std::string("=_ZyloSrvr_") + hex;
}

struct Attachment {
  std::string path;  // as trimmed, for messages
  std::string name;  // the base name the part carries
  int fd = -1;
  Attachment() = default;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Stage { kHeaders, kBodyLines, kPartHeader, kPartData, kClosing, kFinished };

}  // namespace

struct SmtpMessageStream::State {
  SmtpMessageFields fields;
  SmtpHeaderLineHandler on_header_line;
  SmtpBodyLineHandler on_body_line;
  std::vector<std::unique_ptr<Attachment>> attachments;
  std::size_t current = 0;  // the attachment being sent
  std::string boundary;     // empty without attachments
  Stage stage = Stage::kHeaders;
  int line_number = 0;
  std::vector<char> raw;  // one piece of attachment data

  bool Multipart() const { return !boundary.empty(); }
  void Headers(std::string* out);
  void BodyLine(std::string* out);
  void PartHeader(std::string* out);
  void PartData(std::string* out);
  void Closing(std::string* out);
};

namespace {

// One line of text, dot-stuffed: a "." that begins the line, or begins a
// line after an LF inside it, is doubled; then CR LF.
void AppendLine(std::string* out, const std::string& line) {
  bool line_start = true;
  for (char c : line) {
    if (line_start && c == '.') *out += '.';
    *out += c;
    line_start = c == '\n';
  }
  *out += "\r\n";
}

// `n` bytes as base64 in lines of 76 characters, each with CR LF; `n` is a
// multiple of 57 except for the last piece of a file, so only a file's last
// line is shorter. No base64 line begins with ".".
void AppendBase64Lines(std::string* out, const char* data, std::size_t n) {
  const QByteArray encoded = QByteArray::fromRawData(data, static_cast<qsizetype>(n)).toBase64();
  const std::size_t size = static_cast<std::size_t>(encoded.size());
  out->reserve(out->size() + size + (size / kBase64LineChars + 1) * 2);
  for (std::size_t at = 0; at < size; at += kBase64LineChars) {
    out->append(encoded.constData() + at, std::min(kBase64LineChars, size - at));
    *out += "\r\n";
  }
}

}  // namespace

std::string MissingAttachmentError(const std::string& name) {
  const std::string path = TrimFileName(name);
  struct stat st;
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))) return {};
  return "File not found '" + path + "'";
}

SmtpMessageStream::SmtpMessageStream(SmtpMessageFields fields, const std::vector<std::string>& files,
                                     SmtpHeaderLineHandler on_header_line,
                                     SmtpBodyLineHandler on_body_line)
    : s_(std::make_unique<State>()) {
  s_->fields = std::move(fields);
  s_->on_header_line = std::move(on_header_line);
  s_->on_body_line = std::move(on_body_line);
  for (const std::string& file : files) {
    const std::string path = TrimFileName(file);
    if (path.empty()) continue;
    if (std::string missing = MissingAttachmentError(path); !missing.empty()) throw ESmtpException(missing);
    // Opened only when its part begins (PartHeader), so a queue of any
    // length holds one descriptor at a time.
    auto a = std::make_unique<Attachment>();
    a->path = path;
    a->name = FileBaseName(path);
    s_->attachments.push_back(std::move(a));
  }
  if (!s_->attachments.empty()) {
    s_->boundary = NewBoundary();
    s_->raw.resize(kRawPieceBytes);
  }
}

SmtpMessageStream::~SmtpMessageStream() = default;

bool SmtpMessageStream::Finished() const { return s_->stage == Stage::kFinished; }

void SmtpMessageStream::Produce(std::string* out) {
  const std::size_t target = out->size() + kPieceBytes;
  while (s_->stage != Stage::kFinished && out->size() < target) {
    switch (s_->stage) {
      case Stage::kHeaders: s_->Headers(out); break;
      case Stage::kBodyLines: s_->BodyLine(out); break;
      case Stage::kPartHeader: s_->PartHeader(out); break;
      case Stage::kPartData: s_->PartData(out); break;
      case Stage::kClosing: s_->Closing(out); break;
      case Stage::kFinished: break;
    }
  }
}

void SmtpMessageStream::State::Headers(std::string* out) {
  const std::string content_type =
      Multipart() ? "multipart/mixed; boundary=" + Quoted(boundary)
                  : "text/plain; charset=" + Quoted(fields.charset);
  const std::string date = QDateTime::currentDateTime().toString(Qt::RFC2822Date).toStdString();
  const std::string lines[] = {
      "From: " + fields.from,    "To: " + fields.to,
      "Subject: " + fields.subject, "Mime-Version: 1.0",
      "Content-Type: " + content_type, "Date: " + date,
  };
  for (const std::string& line : lines) {
    if (!on_header_line) {
      AppendLine(out, line);
      continue;
    }
    std::vector<char> buffer(std::max<std::size_t>(kSmtpHeaderLineBufferSize, line.size() + 1), '\0');
    std::memcpy(buffer.data(), line.data(), line.size());
    on_header_line(buffer.data(), static_cast<int>(buffer.size()));
    AppendLine(out, std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
  }
  AppendLine(out, "");
  if (Multipart()) {
    AppendLine(out, "This is a multi-part message in MIME format.");
    AppendLine(out, "");
    AppendLine(out, "--" + boundary);
    AppendLine(out, "Content-Type: text/plain; charset=" + Quoted(fields.charset));
    AppendLine(out, "Content-Transfer-Encoding: 8bit");
    AppendLine(out, "");
  }
  stage = Stage::kBodyLines;
}

void SmtpMessageStream::State::BodyLine(std::string* out) {
  bool more = true;
  char buffer[kSmtpBodyLineBufferSize] = {};
  if (on_body_line) {
    on_body_line(++line_number, buffer, kSmtpBodyLineBufferSize, more);
  } else {
    more = false;
  }
  if (more) {
    std::string line(buffer, ::strnlen(buffer, sizeof buffer));
    for (char& c : line) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    AppendLine(out, line);
    return;
  }
  if (Multipart()) {
    AppendLine(out, "");  // so the text part's last line keeps its line end
    stage = Stage::kPartHeader;
  } else {
    stage = Stage::kClosing;
  }
}

void SmtpMessageStream::State::PartHeader(std::string* out) {
  Attachment& a = *attachments[current];
  a.fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (a.fd < 0) throw ESmtpException("SMTP: cannot open '" + a.path + "': " + std::strerror(errno));
  const std::string name = Quoted(a.name);
  AppendLine(out, "--" + boundary);
  AppendLine(out, "Content-Type: application/octet-stream; name=" + name);
  AppendLine(out, "Content-Transfer-Encoding: base64");
  AppendLine(out, "Content-Disposition: attachment; filename=" + name);
  AppendLine(out, "");
  stage = Stage::kPartData;
}

void SmtpMessageStream::State::PartData(std::string* out) {
  Attachment& a = *attachments[current];
  std::size_t got = 0;
  const int rc = ReadFully(a.fd, raw.data(), raw.size(), &got);
  if (rc != 0) {
    throw ESmtpException("SMTP: cannot read '" + a.path + "' (I/O error " + std::to_string(-rc) + ")");
  }
  AppendBase64Lines(out, raw.data(), got);
  if (got < raw.size()) {
    ::close(a.fd);
    a.fd = -1;
    ++current;
    stage = current < attachments.size() ? Stage::kPartHeader : Stage::kClosing;
  }
}

void SmtpMessageStream::State::Closing(std::string* out) {
  if (Multipart()) AppendLine(out, "--" + boundary + "--");
  *out += ".\r\n";
  stage = Stage::kFinished;
}

}  // namespace platform
