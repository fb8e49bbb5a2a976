/* The start of the release AppImage: this program, followed in the same
 * file by a squashfs image of the program's folder (AppRun, the desktop
 * entry, the icon, usr/bin/KestrelPass).
 *
 *   KestrelPass-linux-x64.AppImage --appimage-extract [PATH]
 *       writes the image (or only PATH and the folders above it) into
 *       ./squashfs-root.
 *   KestrelPass-linux-x64.AppImage [ARGUMENTS...]
 *       mounts the image read-only on a fresh folder under the temporary
 *       folder and runs its AppRun with the arguments, then unmounts it.
 *       Where the image cannot be mounted (no /dev/fuse, no fusermount3,
 *       a container), where an ordinary user could not unmount it again
 *       (/etc/mtab missing or empty) or APPIMAGE_EXTRACT_AND_RUN=1 asks for
 *       it, the image is written into a fresh temporary folder instead, run
 *       from there and removed afterwards. A mount that cannot be taken down
 *       is named on standard error.
 *
 * The program started sees APPIMAGE (this file), APPDIR (the folder the
 * image is in), OWD (the folder it was started from) and ARGV0, and gets the
 * runtime's standard input, output and error as the runtime got them, closed
 * ones closed; no other descriptor of the runtime reaches it.
 *
 * squashfuse's library reads the image and serves it through libfuse, both
 * linked in statically with the decompressors, so the runtime needs nothing
 * but the C library; mounting as an ordinary user still needs the system's
 * fusermount3 program, and without it the image is written out. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 32

/* squashfuse's settings header comes first: it sets feature macros that
 * the C library's headers read. */
#include "ll.h"
#include "squashfuse.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <mntent.h>
#include <paths.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* The squashfs image starts where the ELF file of this program ends: after
 * its section headers or its last segment, whichever is later. */
static int image_offset(const char* self, size_t* offset) {
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  Elf64_Ehdr eh;
  int ok = pread(fd, &eh, sizeof eh, 0) == (ssize_t)sizeof eh && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
           eh.e_ident[EI_CLASS] == ELFCLASS64;
  size_t end = 0;
  if (ok) {
    end = (size_t)eh.e_shoff + (size_t)eh.e_shentsize * eh.e_shnum;
    for (int i = 0; ok && i < eh.e_phnum; i++) {
      Elf64_Phdr ph;
      ok = pread(fd, &ph, sizeof ph, (off_t)(eh.e_phoff + (size_t)i * eh.e_phentsize)) == (ssize_t)sizeof ph;
      if (ok && ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
    }
  }
  close(fd);
  if (!ok) return -1;
  *offset = end;
  return 0;
}

/* True when `path` (relative, "/"-separated) is to be written for the
 * selection `want` (NULL: everything): the path itself, a folder above it or
 * anything inside it. */
static int selected(const char* path, const char* want) {
  if (want == NULL || *want == '\0') return 1;
  size_t p = strlen(path), w = strlen(want);
  if (p <= w) return strncmp(path, want, p) == 0 && (p == w || want[p] == '/');
  return strncmp(path, want, w) == 0 && path[w] == '/';
}

/* A path of the image that must not leave the folder written into. */
static int safe_path(const char* path) {
  if (*path == '/' || *path == '\0') return 0;
  for (const char* s = path; s != NULL; s = strchr(s, '/')) {
    if (*s == '/') s++;
    if (strncmp(s, "..", 2) == 0 && (s[2] == '/' || s[2] == '\0')) return 0;
  }
  return 1;
}

/* The descriptors of the image and of the mount stay with the runtime: the
 * program and whatever it starts must not hold them. */
static void keep_from_children(int fd) {
  if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

/* Which of the standard descriptors the runtime was started without. */
static int closed_at_start[3];

/* Fills the standard descriptors the runtime was started without. Nothing
 * the runtime opens (the image, the FUSE device) may take one of their
 * numbers: it would reach the program as its standard input or output, and
 * the runtime's own messages would be written into it. The helpers libfuse
 * starts (fusermount3) get /dev/null there, as the C library insists on for
 * set-user-ID programs (and where it finds no /dev/full or /dev/null, it
 * stops such a program dead); the program gets them closed again. A root
 * folder without /dev gets a descriptor of its root folder instead, which
 * can be neither read nor written. Answers -1 when a hole stays open. */
static int hold_standard_fds(void) {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start[fd] = 1;
    /* The lower numbers are all taken, so the next descriptor is `fd`. */
    int held = open("/dev/null", O_RDWR);
    if (held < 0) held = open("/", O_PATH);
    if (held != fd) return -1;
  }
  return 0;
}

/* Closes, in the program's process, what hold_standard_fds() filled. */
static void release_standard_fds(void) {
  for (int fd = 0; fd <= 2; fd++) {
    if (closed_at_start[fd]) close(fd);
  }
}

static int write_file(sqfs* fs, sqfs_inode* inode, const char* dest) {
  int fd = open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, inode->base.mode & 0777);
  if (fd < 0) return -1;
  static char buf[1 << 17];
  sqfs_off_t at = 0, total = (sqfs_off_t)inode->xtra.reg.file_size;
  int rc = 0;
  while (rc == 0 && at < total) {
    sqfs_off_t n = total - at < (sqfs_off_t)sizeof buf ? total - at : (sqfs_off_t)sizeof buf;
    if (sqfs_read_range(fs, inode, at, &n, buf) != SQFS_OK || n <= 0) {
      rc = -1;
      break;
    }
    for (sqfs_off_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        rc = -1;
        break;
      }
      done += w;
    }
    at += n;
  }
  if (fchmod(fd, inode->base.mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) rc = -1;
  if (close(fd) != 0) rc = -1;
  return rc;
}

/* Writes the image's entries selected by `want` under the folder `root`. */
static int extract(const char* self, size_t offset, const char* root, const char* want) {
  sqfs fs;
  if (sqfs_open_image(&fs, self, offset) != SQFS_OK) {
    fprintf(stderr, "%s: no squashfs image at offset %zu\n", self, offset);
    return -1;
  }
  if (mkdir(root, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "%s: %s\n", root, strerror(errno));
    sqfs_destroy(&fs);
    return -1;
  }
  keep_from_children(fs.fd);
  sqfs_traverse trv;
  int rc = 0;
  if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) rc = -1;
  sqfs_err err = SQFS_OK;
  while (rc == 0 && sqfs_traverse_next(&trv, &err)) {
    if (trv.dir_end) continue;
    if (!selected(trv.path, want)) {
      if (sqfs_dentry_is_dir(&trv.entry)) sqfs_traverse_prune(&trv);
      continue;
    }
    if (!safe_path(trv.path)) {
      fprintf(stderr, "%s: refused path in the image\n", trv.path);
      rc = -1;
      break;
    }
    char dest[PATH_MAX];
    if (snprintf(dest, sizeof dest, "%s/%s", root, trv.path) >= (int)sizeof dest) {
      rc = -1;
      break;
    }
    sqfs_inode inode;
    if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
      rc = -1;
      break;
    }
    switch (inode.base.inode_type) {
      case SQUASHFS_DIR_TYPE:
      case SQUASHFS_LDIR_TYPE:
        if (mkdir(dest, 0755) != 0 && errno != EEXIST) rc = -1;
        break;
      case SQUASHFS_REG_TYPE:
      case SQUASHFS_LREG_TYPE:
        unlink(dest);
        rc = write_file(&fs, &inode, dest);
        break;
      case SQUASHFS_SYMLINK_TYPE:
      case SQUASHFS_LSYMLINK_TYPE: {
        char target[PATH_MAX];
        size_t size = sizeof target;
        if (sqfs_readlink(&fs, &inode, target, &size) != SQFS_OK) {
          rc = -1;
          break;
        }
        unlink(dest);
        if (symlink(target, dest) != 0) rc = -1;
        break;
      }
      default:
        break; /* devices, pipes and sockets are never part of the image */
    }
    if (rc != 0) fprintf(stderr, "%s: %s\n", dest, errno ? strerror(errno) : "could not be written");
  }
  if (err != SQFS_OK) rc = -1;
  sqfs_traverse_close(&trv);
  sqfs_destroy(&fs);
  return rc;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  remove(path);
  return 0;
}

/* The signals the runtime handles, and what they were set to when it
 * started. */
static const int handled[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};
static struct sigaction found[sizeof handled / sizeof handled[0]];
static sigset_t found_mask;

static pid_t child_pid;
static volatile sig_atomic_t child_gone;

static void forward_signal(int sig) {
  if (child_pid > 0) kill(child_pid, sig);
}

static void child_ended(int sig) {
  (void)sig;
  child_gone = 1;
}

/* Starts AppRun of `appdir` with the arguments after argv[0] in a child
 * process with the AppImage variables set; answers its pid, or -1. */
static pid_t start_app(const char* self, const char* appdir, int argc, char** argv) {
  char apprun[PATH_MAX];
  if (snprintf(apprun, sizeof apprun, "%s/AppRun", appdir) >= (int)sizeof apprun) return -1;
  char owd[PATH_MAX];
  if (getcwd(owd, sizeof owd) == NULL) owd[0] = '\0';
  pid_t pid = fork();
  if (pid != 0) return pid;
  /* The program starts with the signals as the runtime found them (one the
   * runtime ignores or blocks would stay so across exec). */
  for (size_t i = 0; i < sizeof handled / sizeof handled[0]; i++) sigaction(handled[i], &found[i], NULL);
  sigprocmask(SIG_SETMASK, &found_mask, NULL);
  release_standard_fds();
  setenv("APPIMAGE", self, 1);
  setenv("APPDIR", appdir, 1);
  setenv("OWD", owd, 1);
  setenv("ARGV0", argv[0], 1);
  char** args = calloc((size_t)argc + 1, sizeof *args);
  if (args == NULL) _exit(127);
  args[0] = apprun;
  for (int i = 1; i < argc; i++) args[i] = argv[i];
  execv(apprun, args);
  fprintf(stderr, "%s: %s\n", apprun, strerror(errno));
  _exit(127);
}

/* The exit status of the shell convention for a child's end. */
static int status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

static int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return status_of(status);
}

/* The signals a terminal sends to the whole group reach the program itself;
 * the runtime passes on the others and waits for the program to end. */
static void pass_signals(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGQUIT, &sa, NULL);
  sa.sa_handler = forward_signal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGHUP, &sa, NULL);
}

/* Runs util-linux's umount for a lazy unmount of `dir`: it lets a normal
 * user take down a FUSE mount of their own, reading the kernel's mount
 * table where fusermount3 reads /etc/mtab. Answers 0 when it succeeded. */
static int run_umount(const char* dir) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    /* What it cannot do, the runtime says itself. */
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    char* args[] = {"umount", "-l", "--", (char*)dir, NULL};
    execv("/usr/bin/umount", args);
    execv("/bin/umount", args);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* Whether /etc/mtab lists the mounts (the system keeps it as a link to the
 * kernel's table): fusermount3 finds a normal user's mount there to unmount
 * it, and refuses where the file is missing, empty or dangling. */
static int mount_table_listed(void) {
  FILE* table = setmntent(_PATH_MOUNTED, "r");
  if (table == NULL) return 0;
  int listed = getmntent(table) != NULL;
  endmntent(table);
  return listed;
}

/* Takes the image's mount off `dir` and removes the folder: first the FUSE
 * session's own unmount (a lazy umount2() as root, `fusermount3 -u -z`
 * otherwise), then a lazy unmount of our own where the folder is still a
 * mount point. Says on standard error what it could not do. */
static void unmount_image(const char* self, struct fuse_session* se, const char* dir) {
  if (getuid() != 0 && !mount_table_listed()) {
    /* /etc/mtab went away while the program ran: fusermount3 would refuse
     * with a line of its own. util-linux's umount goes first, while the
     * device is still open; the image is no block device's, so the kernel
     * asks nothing of the runtime meanwhile. */
    run_umount(dir);
  } else {
    fuse_session_unmount(se);
  }
  /* This closes the FUSE device: a mount left behind now answers at once
   * (the connection is gone) rather than waiting for the runtime. */
  fuse_session_destroy(se);
  if (rmdir(dir) == 0) return;
  int err = errno;
  if (err == EBUSY) {
    if (umount2(dir, MNT_DETACH) != 0) {
      err = errno;
      if (getuid() != 0 && run_umount(dir) == 0) err = 0;
    }
    if (rmdir(dir) == 0) return;
    if (err == 0) err = errno;
  }
  if (err == EBUSY || err == EPERM) {
    fprintf(stderr,
            "%s: could not unmount %s (%s); it stays mounted until the computer restarts or root runs "
            "\"umount -l %s\"\n",
            self, dir, strerror(err), dir);
  } else {
    fprintf(stderr, "%s: could not remove %s: %s\n", self, dir, strerror(err));
  }
}

/* Serves the image until the program has ended (or the image was unmounted
 * from outside). SIGCHLD is blocked but while ppoll() waits, so the
 * program's end cannot slip in between the check and the wait: with a
 * blocking read there, the runtime would wait for a request that never
 * comes. The device is read without blocking, as a request poll() announced
 * may be withdrawn before it is read. */
static void serve(struct fuse_session* se, const sigset_t* waiting) {
  int fd = fuse_session_fd(se);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  struct fuse_buf buf;
  memset(&buf, 0, sizeof buf);
  while (!child_gone && !fuse_session_exited(se)) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (ppoll(&p, 1, NULL, waiting) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int n = fuse_session_receive_buf(se, &buf);
    if (n == -EINTR || n == -EAGAIN) continue;
    if (n <= 0) break;
    fuse_session_process_buf(se, &buf);
  }
  free(buf.mem);
}

static const char* temp_dir(void) {
  const char* t = getenv("TMPDIR");
  return t != NULL && *t == '/' ? t : "/tmp";
}

/* Mounts the image and runs the program from it. Answers -1, with nothing
 * started, when the image cannot be mounted. */
static int run_mounted(const char* self, size_t offset, int argc, char** argv) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return -1;
  /* A normal user mounts through fusermount3, which mounts where /etc/mtab
   * lists nothing (minimal roots, containers) but then refuses to unmount:
   * each start would leave a dead mount behind. There the image is written
   * out. */
  if (getuid() != 0 && !mount_table_listed()) return -1;
  char dir[PATH_MAX];
  if (snprintf(dir, sizeof dir, "%s/.mount_KestrelPass-XXXXXX", temp_dir()) >= (int)sizeof dir) return -1;
  if (mkdtemp(dir) == NULL) return -1;
  sqfs_ll* ll = sqfs_ll_open(self, offset);
  if (ll == NULL) {
    rmdir(dir);
    return -1;
  }
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;
  char* fuse_argv[] = {argv[0], "-o", "ro,nodev,nosuid,fsname=KestrelPass,subtype=appimage", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  sqfs_ll_chan ch;
  if (sqfs_ll_mount(&ch, dir, &args, &ops, sizeof ops, ll) != SQFS_OK) {
    sqfs_ll_destroy(ll);
    rmdir(dir);
    return -1;
  }
  /* Under libfuse 3, squashfuse leaves ch.fd unset: the session knows the
   * FUSE device. */
  keep_from_children(ll->fs.fd);
  keep_from_children(fuse_session_fd(ch.session));
  /* The end of the program ends the serving; its stop and continuation
   * (Ctrl+Z, fg) do not, as it goes on reading the image afterwards. */
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = child_ended;
  sa.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, NULL);
  sigset_t chld, waiting;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &waiting);
  sigdelset(&waiting, SIGCHLD);
  pass_signals();
  child_pid = start_app(self, dir, argc, argv);
  int code = 127;
  if (child_pid > 0) {
    serve(ch.session, &waiting);
    code = wait_child(child_pid);
  }
  /* The unmount waits for the helpers it starts. */
  sa.sa_handler = SIG_DFL;
  sa.sa_flags = 0;
  sigaction(SIGCHLD, &sa, NULL);
  unmount_image(self, ch.session, dir);
  sqfs_ll_destroy(ll);
  return code;
}

/* Writes the image into a fresh temporary folder, runs the program from
 * there and removes the folder when it ends. */
static int run_extracted(const char* self, size_t offset, int argc, char** argv) {
  char dir[PATH_MAX];
  if (snprintf(dir, sizeof dir, "%s/appimage_extracted_KestrelPass-XXXXXX", temp_dir()) >= (int)sizeof dir ||
      mkdtemp(dir) == NULL) {
    fprintf(stderr, "%s: no temporary folder: %s\n", self, strerror(errno));
    return 1;
  }
  int code = 1;
  if (extract(self, offset, dir, NULL) == 0) {
    pass_signals();
    child_pid = start_app(self, dir, argc, argv);
    code = child_pid > 0 ? wait_child(child_pid) : 127;
  }
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return code;
}

int main(int argc, char** argv) {
  if (hold_standard_fds() != 0) return 1;
  for (size_t i = 0; i < sizeof handled / sizeof handled[0]; i++) sigaction(handled[i], NULL, &found[i]);
  sigprocmask(SIG_BLOCK, NULL, &found_mask);
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    fprintf(stderr, "%s: cannot find its own file\n", argv[0]);
    return 1;
  }
  self[n] = '\0';
  size_t offset = 0;
  if (image_offset(self, &offset) != 0) {
    fprintf(stderr, "%s: not an ELF file\n", self);
    return 1;
  }
  if (argc >= 2 && strcmp(argv[1], "--appimage-extract") == 0) {
    if (argc > 3) {
      fprintf(stderr, "usage: %s --appimage-extract [PATH]\n", argv[0]);
      return 2;
    }
    return extract(self, offset, "squashfs-root", argc == 3 ? argv[2] : NULL) == 0 ? 0 : 1;
  }
  const char* extract_and_run = getenv("APPIMAGE_EXTRACT_AND_RUN");
  if (extract_and_run == NULL || strcmp(extract_and_run, "1") != 0) {
    int code = run_mounted(self, offset, argc, argv);
    if (code >= 0) return code;
  }
  return run_extracted(self, offset, argc, argv);
}
