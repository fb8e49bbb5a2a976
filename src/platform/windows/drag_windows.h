// The drag engine of the Windows program: one invisible window on a thread
// of its own (OLE initialised there, single-threaded) that probes a shell
// drag at a screen edge, ends a local drag handed to another computer, and
// starts drags of real or virtual files at the pointer. The steps live in
// windows/drag_steps.h; this file carries them out with Win32 and OLE. Windows
// only.
//
// Threads: every method of the engine and of its probe may be called from
// any thread and never waits for the drag thread (the Controller calls the
// probe under its lock). Begin's done runs on a task of its own; press runs
// on the drag thread. RunOnDragThread queues work to the drag thread. The
// engine's locks (the steps' request, file and throttle locks, the work
// queue's) are leaves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desktop/dragger.h"

struct IDataObject;

namespace platform::win {

// Makes the virtual-file data object of an on-demand set on the drag thread,
// holding one reference for the engine (which the engine gives back with
// Release when the drag ends); null when it cannot be made.
using VirtualDataFactory = std::function<IDataObject*(std::shared_ptr<vfile::Set> set)>;

struct DragEngineOptions {
  // Empty: the engine drags no virtual files.
  VirtualDataFactory virtual_data;
  // The deadlines' clock; null is the real clock.
  base::Clock* clock = nullptr;
};

class DragEngine final : public desktop::Dragger {
 public:
  // The class and title of the drag window.
  static constexpr const wchar_t* kWindowName = L"KestrelPassDrag";

  // Starts the drag thread and waits until its window is a drop target or
  // could not be made (OLE, the class, the window or the registration
  // failing): then null.
  static std::unique_ptr<DragEngine> Start(DragEngineOptions options);
  ~DragEngine() override;
  DragEngine(const DragEngine&) = delete;
  DragEngine& operator=(const DragEngine&) = delete;

  // desktop::Dragger
  std::shared_ptr<core::DragProbe> Probe() override;
  void Press() override {}
  void Cancel() override;
  bool CanDrop() override { return true; }
  bool VirtualFiles() override;
  void Begin(const std::vector<std::string>& paths, DragPress press, DragDone done) override;
  void BeginVirtual(std::shared_ptr<vfile::Set> set, DragPress press, DragDone done) override;

  // Runs fn on the drag thread, where OLE is initialised (the virtual-file
  // clipboard places its objects from there). False when it cannot be
  // queued; fn is then dropped.
  bool RunOnDragThread(std::function<void()> fn);
  // The drag window (a HWND). For the cursor cover and tests.
  void* Window() const;

  // What the drag thread owns; defined in windows/drag_windows.cpp.
  struct State;

 private:
  explicit DragEngine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The shell's data object of real files, which must all sit in one folder
// (compared without regard to letter case); null when there are none, they
// sit in several folders, or the shell cannot resolve them or refuses. One
// reference for the caller.
IDataObject* ShellDataObject(const std::vector<std::string>& paths);

}  // namespace platform::win
