#include "platform/linux/dbus_lib_linux.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "i18n/i18n.h"
#include "platform/linux/dbus_linux.h"
#include "term/term.h"

namespace platform::dbus {
namespace {

// Every libsystemd function the program calls. The variadic ones are reached
// through their va_list forms.
#define KP_SD_BUS_FUNCTIONS           \
  X(sd_bus_add_fallback)              \
  X(sd_bus_add_match)                 \
  X(sd_bus_call)                      \
  X(sd_bus_call_async)                \
  X(sd_bus_emit_signalv)              \
  X(sd_bus_error_free)                \
  X(sd_bus_flush)                     \
  X(sd_bus_flush_close_unref)         \
  X(sd_bus_get_events)                \
  X(sd_bus_get_fd)                    \
  X(sd_bus_get_timeout)               \
  X(sd_bus_get_unique_name)           \
  X(sd_bus_match_signal)              \
  X(sd_bus_message_appendv)           \
  X(sd_bus_message_close_container)   \
  X(sd_bus_message_copy)              \
  X(sd_bus_message_enter_container)   \
  X(sd_bus_message_exit_container)    \
  X(sd_bus_message_get_bus)           \
  X(sd_bus_message_get_error)         \
  X(sd_bus_message_get_interface)     \
  X(sd_bus_message_get_member)        \
  X(sd_bus_message_get_path)          \
  X(sd_bus_message_get_sender)        \
  X(sd_bus_message_is_method_call)    \
  X(sd_bus_message_is_method_error)   \
  X(sd_bus_message_new_method_call)   \
  X(sd_bus_message_new_method_return) \
  X(sd_bus_message_new_signal)        \
  X(sd_bus_message_open_container)    \
  X(sd_bus_message_peek_type)         \
  X(sd_bus_message_read_basic)        \
  X(sd_bus_message_readv)             \
  X(sd_bus_message_ref)               \
  X(sd_bus_message_unref)             \
  X(sd_bus_negotiate_fds)             \
  X(sd_bus_new)                       \
  X(sd_bus_open_system)               \
  X(sd_bus_open_user)                 \
  X(sd_bus_process)                   \
  X(sd_bus_reply_method_errorfv)      \
  X(sd_bus_reply_method_returnv)      \
  X(sd_bus_request_name)              \
  X(sd_bus_send)                      \
  X(sd_bus_set_address)               \
  X(sd_bus_set_bus_client)            \
  X(sd_bus_slot_unref)                \
  X(sd_bus_start)

struct SdBusLib {
#define X(name) decltype(&::name) name = nullptr;
  KP_SD_BUS_FUNCTIONS
#undef X
};

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "?";
}

// What the loader said, kept as it is: it is the cause of the user's text
// below and goes to the debug log.
base::Error Unavailable(const std::string& why) { return base::Error(why).WithId(kErrBus); }

// Made at each call, so that it speaks the language chosen by then: the
// binding itself may come before the language is set.
base::Error UnavailableText(const base::Error& cause) {
  return i18n::Errf("libsystemd.so.0을 열 수 없어 D-Bus를 쓸 수 없습니다. 'sudo apt install libsystemd0'로 설치하세요(%v)",
                    cause)
      .WithId(kErrBus);
}

// Binds into `lib` from the first name that opens; every function must
// resolve. The handle stays open for the life of the process.
base::Result<void> Bind(const std::vector<std::string>& names, SdBusLib& lib) {
  void* handle = nullptr;
  std::string err = "no library named";
  for (const auto& name : names) {
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    err = DlError();
  }
  if (!handle) return base::Fail(Unavailable(err));
  SdBusLib got;
#define X(name)                                                          \
  dlerror();                                                             \
  got.name = reinterpret_cast<decltype(got.name)>(dlsym(handle, #name)); \
  if (!got.name) return base::Fail(Unavailable(DlError()));
  KP_SD_BUS_FUNCTIONS
#undef X
  lib = got;
  return {};
}

struct LoadedSdBus {
  SdBusLib lib;  // all empty when the load failed
  base::Result<void> result;
};

// Made on the first use by one thread (a function-local static), then only
// read.
const LoadedSdBus& Loaded() {
  static const LoadedSdBus loaded = [] {
    LoadedSdBus out;
    out.result = Bind(kSdBusNames, out.lib);
    if (!out.result) {
      out.lib = SdBusLib{};
      term::Debugf("D-Bus is not available: %v; keep-awake, display wake, power-off, the shutdown notice and the "
                   "desktop portal are off",
                   out.result.error());
    }
    return out;
  }();
  return loaded;
}

const SdBusLib& Table() { return Loaded().lib; }

}  // namespace

base::Result<void> LoadSdBus() {
  const auto& result = Loaded().result;
  if (!result) return base::Fail(UnavailableText(result.error()));
  return {};
}

base::Result<void> TryBindSdBus(const std::vector<std::string>& names) {
  SdBusLib lib;
  if (auto bound = Bind(names, lib); !bound) return base::Fail(UnavailableText(bound.error()));
  return {};
}

}  // namespace platform::dbus

// The sd-bus functions under their own names, as <systemd/sd-bus.h> declares
// them.
using platform::dbus::Table;

extern "C" {

int sd_bus_add_fallback(sd_bus* bus, sd_bus_slot** slot, const char* prefix, sd_bus_message_handler_t callback,
                        void* userdata) {
  auto fn = Table().sd_bus_add_fallback;
  return fn ? fn(bus, slot, prefix, callback, userdata) : -ENOSYS;
}

int sd_bus_add_match(sd_bus* bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
                     void* userdata) {
  auto fn = Table().sd_bus_add_match;
  return fn ? fn(bus, slot, match, callback, userdata) : -ENOSYS;
}

int sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error, sd_bus_message** reply) {
  auto fn = Table().sd_bus_call;
  return fn ? fn(bus, m, usec, ret_error, reply) : -ENOSYS;
}

int sd_bus_call_async(sd_bus* bus, sd_bus_slot** slot, sd_bus_message* m, sd_bus_message_handler_t callback,
                      void* userdata, uint64_t usec) {
  auto fn = Table().sd_bus_call_async;
  return fn ? fn(bus, slot, m, callback, userdata, usec) : -ENOSYS;
}

int sd_bus_emit_signal(sd_bus* bus, const char* path, const char* interface, const char* member, const char* types,
                       ...) {
  auto fn = Table().sd_bus_emit_signalv;
  if (!fn) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = fn(bus, path, interface, member, types, ap);
  va_end(ap);
  return r;
}

void sd_bus_error_free(sd_bus_error* e) {
  if (auto fn = Table().sd_bus_error_free) fn(e);
}

int sd_bus_flush(sd_bus* bus) {
  auto fn = Table().sd_bus_flush;
  return fn ? fn(bus) : -ENOSYS;
}

sd_bus* sd_bus_flush_close_unref(sd_bus* bus) {
  auto fn = Table().sd_bus_flush_close_unref;
  return fn ? fn(bus) : nullptr;
}

int sd_bus_get_events(sd_bus* bus) {
  auto fn = Table().sd_bus_get_events;
  return fn ? fn(bus) : -ENOSYS;
}

int sd_bus_get_fd(sd_bus* bus) {
  auto fn = Table().sd_bus_get_fd;
  return fn ? fn(bus) : -ENOSYS;
}

int sd_bus_get_timeout(sd_bus* bus, uint64_t* timeout_usec) {
  auto fn = Table().sd_bus_get_timeout;
  return fn ? fn(bus, timeout_usec) : -ENOSYS;
}

int sd_bus_get_unique_name(sd_bus* bus, const char** unique) {
  auto fn = Table().sd_bus_get_unique_name;
  return fn ? fn(bus, unique) : -ENOSYS;
}

int sd_bus_match_signal(sd_bus* bus, sd_bus_slot** ret, const char* sender, const char* path, const char* interface,
                        const char* member, sd_bus_message_handler_t callback, void* userdata) {
  auto fn = Table().sd_bus_match_signal;
  return fn ? fn(bus, ret, sender, path, interface, member, callback, userdata) : -ENOSYS;
}

int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  auto fn = Table().sd_bus_message_appendv;
  if (!fn) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = fn(m, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_message_close_container(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_close_container;
  return fn ? fn(m) : -ENOSYS;
}

int sd_bus_message_copy(sd_bus_message* m, sd_bus_message* source, int all) {
  auto fn = Table().sd_bus_message_copy;
  return fn ? fn(m, source, all) : -ENOSYS;
}

int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
  auto fn = Table().sd_bus_message_enter_container;
  return fn ? fn(m, type, contents) : -ENOSYS;
}

int sd_bus_message_exit_container(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_exit_container;
  return fn ? fn(m) : -ENOSYS;
}

sd_bus* sd_bus_message_get_bus(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_get_bus;
  return fn ? fn(m) : nullptr;
}

const sd_bus_error* sd_bus_message_get_error(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_get_error;
  return fn ? fn(m) : nullptr;
}

const char* sd_bus_message_get_interface(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_get_interface;
  return fn ? fn(m) : nullptr;
}

const char* sd_bus_message_get_member(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_get_member;
  return fn ? fn(m) : nullptr;
}

const char* sd_bus_message_get_path(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_get_path;
  return fn ? fn(m) : nullptr;
}

const char* sd_bus_message_get_sender(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_get_sender;
  return fn ? fn(m) : nullptr;
}

int sd_bus_message_is_method_call(sd_bus_message* m, const char* interface, const char* member) {
  auto fn = Table().sd_bus_message_is_method_call;
  return fn ? fn(m, interface, member) : -ENOSYS;
}

int sd_bus_message_is_method_error(sd_bus_message* m, const char* name) {
  auto fn = Table().sd_bus_message_is_method_error;
  return fn ? fn(m, name) : -ENOSYS;
}

int sd_bus_message_new_method_call(sd_bus* bus, sd_bus_message** m, const char* destination, const char* path,
                                   const char* interface, const char* member) {
  auto fn = Table().sd_bus_message_new_method_call;
  return fn ? fn(bus, m, destination, path, interface, member) : -ENOSYS;
}

int sd_bus_message_new_method_return(sd_bus_message* call, sd_bus_message** m) {
  auto fn = Table().sd_bus_message_new_method_return;
  return fn ? fn(call, m) : -ENOSYS;
}

int sd_bus_message_new_signal(sd_bus* bus, sd_bus_message** m, const char* path, const char* interface,
                              const char* member) {
  auto fn = Table().sd_bus_message_new_signal;
  return fn ? fn(bus, m, path, interface, member) : -ENOSYS;
}

int sd_bus_message_open_container(sd_bus_message* m, char type, const char* contents) {
  auto fn = Table().sd_bus_message_open_container;
  return fn ? fn(m, type, contents) : -ENOSYS;
}

int sd_bus_message_peek_type(sd_bus_message* m, char* type, const char** contents) {
  auto fn = Table().sd_bus_message_peek_type;
  return fn ? fn(m, type, contents) : -ENOSYS;
}

int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  auto fn = Table().sd_bus_message_readv;
  if (!fn) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = fn(m, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_message_read_basic(sd_bus_message* m, char type, void* p) {
  auto fn = Table().sd_bus_message_read_basic;
  return fn ? fn(m, type, p) : -ENOSYS;
}

sd_bus_message* sd_bus_message_ref(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_ref;
  return fn ? fn(m) : nullptr;
}

sd_bus_message* sd_bus_message_unref(sd_bus_message* m) {
  auto fn = Table().sd_bus_message_unref;
  return fn ? fn(m) : nullptr;
}

int sd_bus_negotiate_fds(sd_bus* bus, int b) {
  auto fn = Table().sd_bus_negotiate_fds;
  return fn ? fn(bus, b) : -ENOSYS;
}

int sd_bus_new(sd_bus** ret) {
  auto fn = Table().sd_bus_new;
  return fn ? fn(ret) : -ENOSYS;
}

int sd_bus_open_system(sd_bus** ret) {
  auto fn = Table().sd_bus_open_system;
  return fn ? fn(ret) : -ENOSYS;
}

int sd_bus_open_user(sd_bus** ret) {
  auto fn = Table().sd_bus_open_user;
  return fn ? fn(ret) : -ENOSYS;
}

int sd_bus_process(sd_bus* bus, sd_bus_message** r) {
  auto fn = Table().sd_bus_process;
  return fn ? fn(bus, r) : -ENOSYS;
}

int sd_bus_reply_method_errorf(sd_bus_message* call, const char* name, const char* format, ...) {
  auto fn = Table().sd_bus_reply_method_errorfv;
  if (!fn) return -ENOSYS;
  va_list ap;
  va_start(ap, format);
  const int r = fn(call, name, format, ap);
  va_end(ap);
  return r;
}

int sd_bus_reply_method_return(sd_bus_message* call, const char* types, ...) {
  auto fn = Table().sd_bus_reply_method_returnv;
  if (!fn) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = fn(call, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_request_name(sd_bus* bus, const char* name, uint64_t flags) {
  auto fn = Table().sd_bus_request_name;
  return fn ? fn(bus, name, flags) : -ENOSYS;
}

int sd_bus_send(sd_bus* bus, sd_bus_message* m, uint64_t* cookie) {
  auto fn = Table().sd_bus_send;
  return fn ? fn(bus, m, cookie) : -ENOSYS;
}

int sd_bus_set_address(sd_bus* bus, const char* address) {
  auto fn = Table().sd_bus_set_address;
  return fn ? fn(bus, address) : -ENOSYS;
}

int sd_bus_set_bus_client(sd_bus* bus, int b) {
  auto fn = Table().sd_bus_set_bus_client;
  return fn ? fn(bus, b) : -ENOSYS;
}

sd_bus_slot* sd_bus_slot_unref(sd_bus_slot* slot) {
  auto fn = Table().sd_bus_slot_unref;
  return fn ? fn(slot) : nullptr;
}

int sd_bus_start(sd_bus* bus) {
  auto fn = Table().sd_bus_start;
  return fn ? fn(bus) : -ENOSYS;
}

}  // extern "C"
