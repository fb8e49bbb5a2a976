// The decoder of D-Bus values (dbus::Value), for every reply and signal the
// program reads whole: the portal's results and signals and the tests' echo.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "platform/linux/dbus_linux.h"

namespace platform::dbus {
namespace {

int ReadOne(sd_bus_message* m, Value& out, int depth);

// Reads the values up to the end of the current container.
int ReadAll(sd_bus_message* m, std::vector<Value>& out, int depth) {
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    Value v;
    r = ReadOne(m, v, depth);
    if (r < 0) return r;
    out.push_back(std::move(v));
  }
}

template <class T>
int ReadBasic(sd_bus_message* m, char type, T& x) {
  return sd_bus_message_read_basic(m, type, &x);
}

// Reads one number sent as the C type T into the value's field of the
// widest type of its kind (unsigned, signed or floating).
template <class T, class Field>
int ReadNumber(sd_bus_message* m, char type, Field& field) {
  T x{};
  const int r = ReadBasic(m, type, x);
  field = static_cast<Field>(x);
  return r;
}

int ReadOne(sd_bus_message* m, Value& out, int depth) {
  if (depth > kMaxDepth) return -EBADMSG;
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  if (type == 'a' || type == 'r' || type == 'e' || type == 'v') {
    r = sd_bus_message_enter_container(m, type, contents);
    if (r < 0) return r;
    std::vector<Value> items;
    r = ReadAll(m, items, depth + 1);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    if (type == 'v') {
      if (items.size() != 1) return -EBADMSG;
      out = std::move(items[0]);
    } else {
      out.type = type;
      out.items = std::move(items);
    }
    return 1;
  }
  out.type = type;
  switch (type) {
    case 'y':
      r = ReadNumber<uint8_t>(m, type, out.u);
      break;
    case 'b': {
      int x = 0;
      r = ReadBasic(m, type, x);
      out.u = x != 0;
      break;
    }
    case 'n':
      r = ReadNumber<int16_t>(m, type, out.i);
      break;
    case 'q':
      r = ReadNumber<uint16_t>(m, type, out.u);
      break;
    case 'i':
      r = ReadNumber<int32_t>(m, type, out.i);
      break;
    case 'u':
      r = ReadNumber<uint32_t>(m, type, out.u);
      break;
    case 'x':
      r = ReadNumber<int64_t>(m, type, out.i);
      break;
    case 't':
      r = ReadNumber<uint64_t>(m, type, out.u);
      break;
    case 'd':
      r = ReadNumber<double>(m, type, out.d);
      break;
    case 's':
    case 'o':
    case 'g': {
      const char* x = nullptr;
      r = ReadBasic(m, type, x);
      if (r >= 0 && x) out.s = x;
      break;
    }
    case 'h': {
      int x = -1;
      r = ReadBasic(m, type, x);
      if (r >= 0) {
        // The message owns the descriptor it carries.
        const int copy = fcntl(x, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return -errno;
        out.fd = std::make_shared<base::Fd>(copy);
      }
      break;
    }
    default:
      return -EBADMSG;
  }
  return r < 0 ? r : 1;
}

base::Error DecodeError(std::string_view what, int r) {
  return base::Error::Wrap(std::string(what) + ": " + std::strerror(-r), base::Error::FromSyscall("sd-bus", -r))
      .WithId(kErrBus);
}

}  // namespace

base::Result<std::vector<Value>> ReadValues(sd_bus_message* m) {
  std::vector<Value> values;
  if (int r = ReadAll(m, values, 0); r < 0) return base::Fail(DecodeError("reply", r));
  return values;
}

base::Result<Signal> ReadSignal(sd_bus_message* m) {
  Signal sig;
  if (const char* x = sd_bus_message_get_sender(m)) sig.sender = x;
  if (const char* x = sd_bus_message_get_path(m)) sig.path = x;
  if (const char* x = sd_bus_message_get_interface(m)) sig.interface = x;
  if (const char* x = sd_bus_message_get_member(m)) sig.member = x;
  if (int r = ReadAll(m, sig.body, 0); r < 0) return base::Fail(DecodeError("signal", r));
  return sig;
}

std::optional<uint32_t> Value::U32() const {
  if (type == 'u') return static_cast<uint32_t>(u);
  return std::nullopt;
}

std::optional<int32_t> Value::I32() const {
  if (type == 'i') return static_cast<int32_t>(i);
  return std::nullopt;
}

std::optional<double> Value::F64() const {
  if (type == 'd') return d;
  return std::nullopt;
}

std::optional<std::string> Value::Text() const {
  if (type == 's' || type == 'o') return s;
  return std::nullopt;
}

bool Value::IsMap() const {
  if (type != 'a') return false;
  for (const Value& e : items) {
    if (e.type != 'e' || e.items.size() != 2 || e.items[0].type != 's') return false;
  }
  return true;
}

const Value* Value::At(std::string_view key) const {
  if (!IsMap()) return nullptr;
  for (const Value& e : items) {
    if (e.items[0].s == key) return &e.items[1];
  }
  return nullptr;
}

std::string Value::Show() const {
  switch (type) {
    case 'y':
    case 'q':
    case 'u':
    case 't':
      return std::to_string(u);
    case 'b':
      return u ? "true" : "false";
    case 'n':
    case 'i':
    case 'x':
      return std::to_string(i);
    case 'd':
      return base::Sprintf("%v", d);
    case 's':
    case 'o':
    case 'g':
      return s;
    case 'h':
      return "fd";
    case 'a':
    case 'r':
    case 'e': {
      std::string out = type == 'a' ? "[" : "{";
      for (size_t k = 0; k < items.size(); ++k) out += (k ? " " : "") + items[k].Show();
      return out + (type == 'a' ? "]" : "}");
    }
    default:
      return "<none>";
  }
}

}  // namespace platform::dbus
