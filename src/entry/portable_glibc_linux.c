/* Two functions of the C library that the portable program defines itself
 * (portable builds only).
 *
 * The C++ runtime and the compiler's support library linked into the
 * portable program were built against the build machine's C library and ask
 * for two of its newest functions: arc4random (std::random_device reads it),
 * which the C library has since version 2.36, and _dl_find_object (the
 * exception unwinder finds a code address's unwind tables with it), since
 * version 2.35. The definitions here, which the program's own references
 * bind to, do the same with older means, so that the program starts on the
 * C library as old as the rest of it allows. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

/* A random number from the kernel's random source, as the C library's. */
uint32_t arc4random(void) {
  uint32_t value;
  unsigned char* at = (unsigned char*)&value;
  size_t left = sizeof value;
  while (left > 0) {
    ssize_t n = getrandom(at, left, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      /* No random source: going on would hand out predictable numbers. */
      abort();
    }
    at += (size_t)n;
    left -= (size_t)n;
  }
  return value;
}

struct find_object {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int find_object_in(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct find_object* f = data;
  uintptr_t start = UINTPTR_MAX, end = 0, eh_frame = 0;
  int inside = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    uintptr_t from = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD) {
      if (from < start) start = from;
      if (from + ph->p_memsz > end) end = from + ph->p_memsz;
      if (f->address >= from && f->address < from + ph->p_memsz) inside = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      eh_frame = from;
    }
  }
  if (!inside) return 0;
  f->result->dlfo_flags = 0;
  f->result->dlfo_map_start = (void*)start;
  f->result->dlfo_map_end = (void*)end;
  /* The unwinder, the one caller, reads only the address range and the
   * unwind tables. */
  f->result->dlfo_link_map = NULL;
  f->result->dlfo_eh_frame = (void*)eh_frame;
  f->found = 1;
  return 1;
}

/* The loaded object holding `address`: its mapped range and the start of its
 * unwind table index (PT_GNU_EH_FRAME). 0 when found, -1 otherwise. */
int _dl_find_object(void* address, struct dl_find_object* result) {
  struct find_object f = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(find_object_in, &f);
  return f.found ? 0 : -1;
}
