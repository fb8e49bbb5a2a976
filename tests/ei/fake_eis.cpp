#include "ei/fake_eis.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace ei::testing {

namespace {

void Le(std::string& out, uint64_t v, size_t width) {
  unsigned char b[8];
  for (size_t i = 0; i < width; ++i) b[i] = static_cast<unsigned char>((v >> (i * 8)) & 0xff);
  out.append(reinterpret_cast<const char*>(b), width);
}

uint64_t ReadLe(std::string_view s, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

uint32_t Request::u32() {
  if (at + 4 > args.size()) {
    short_read = true;
    return 0;
  }
  const auto v = static_cast<uint32_t>(ReadLe(args, at, 4));
  at += 4;
  return v;
}

uint64_t Request::u64() {
  if (at + 8 > args.size()) {
    short_read = true;
    return 0;
  }
  const uint64_t v = ReadLe(args, at, 8);
  at += 8;
  return v;
}

float Request::f32() {
  const uint32_t bits = u32();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string Request::str() {
  const uint32_t len = u32();
  if (len == 0) return "";
  const size_t padded = (static_cast<size_t>(len) + 3) / 4 * 4;
  if (at + padded > args.size()) {
    short_read = true;
    return "";
  }
  std::string s = args.substr(at, len - 1);
  at += padded;
  return s;
}

FakeEis::FakeEis() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
  server_ = sv[0];
  client_ = sv[1];
}

FakeEis::~FakeEis() {
  if (server_ >= 0) ::close(server_);
  if (client_ >= 0) ::close(client_);
}

int FakeEis::TakeClientFd() {
  const int fd = client_;
  client_ = -1;
  return fd;
}

std::string FakeEis::Encode(uint64_t object, uint32_t opcode, std::initializer_list<Arg> args) {
  std::string body;
  for (const Arg& a : args) {
    switch (a.type) {
      case 'u':
      case 'i':
        Le(body, a.number, 4);
        break;
      case 't':
      case 'n':
        Le(body, a.number, 8);
        break;
      case 'f': {
        uint32_t bits;
        std::memcpy(&bits, &a.real, sizeof bits);
        Le(body, bits, 4);
        break;
      }
      case 's': {
        Le(body, a.text.size() + 1, 4);
        body += a.text;
        body.push_back('\0');
        while (body.size() % 4 != 0) body.push_back('\0');
        break;
      }
      case 'h':
        break;  // not in the byte stream
      default:
        throw std::logic_error("unknown argument type");
    }
  }
  std::string msg;
  Le(msg, object, 8);
  Le(msg, 16 + body.size(), 4);
  Le(msg, opcode, 4);
  return msg + body;
}

void FakeEis::Send(uint64_t object, uint32_t opcode, std::initializer_list<Arg> args) {
  std::vector<int> fds;
  for (const Arg& a : args) {
    if (a.type == 'h') fds.push_back(a.fd);
  }
  SendRaw(Encode(object, opcode, args), fds);
}

void FakeEis::SendRaw(std::string_view bytes, const std::vector<int>& fds) {
  size_t off = 0;
  bool fds_sent = fds.empty();
  while (off < bytes.size() || !fds_sent) {
    iovec iov{const_cast<char*>(bytes.data() + off), bytes.size() - off};
    char dummy = 0;
    if (bytes.empty()) iov = iovec{&dummy, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (!fds_sent) {
      control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    const ssize_t n = ::sendmsg(server_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // The client is gone; the test sees that through its own checks.
    }
    fds_sent = true;
    if (bytes.empty()) return;
    off += static_cast<size_t>(n);
  }
}

bool FakeEis::Fill(std::chrono::milliseconds limit) {
  if (eof_) return false;
  pollfd p{server_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::recv(server_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<Request> FakeEis::Next(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (in_.size() >= 16) {
      const auto len = static_cast<size_t>(ReadLe(in_, 8, 4));
      if (len < 16) throw std::runtime_error("client sent a length below the header");
      if (in_.size() >= len) {
        Request r;
        r.object = ReadLe(in_, 0, 8);
        r.opcode = static_cast<uint32_t>(ReadLe(in_, 12, 4));
        r.args = in_.substr(16, len - 16);
        in_.erase(0, len);
        return r;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Fill(left)) return std::nullopt;
  }
}

bool FakeEis::HungUp(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    Fill(left);
  }
  return in_.empty();
}

bool FakeEis::Quiet() {
  while (Fill(std::chrono::milliseconds(0))) {
  }
  return in_.empty();
}

}  // namespace ei::testing
