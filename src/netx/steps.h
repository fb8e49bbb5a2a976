// The later messages of a pairing handshake: THello frames that carry one
// value each (a SPAKE2 share or confirmation, a nonce or its reveal). Not for
// use outside netx.
#pragma once

#include <optional>
#include <string>

#include "proto/msg.h"
#include "proto/records.h"

namespace netx {

// The frame of a step: its product word and protocol number are filled in.
inline proto::Msg StepMsg(proto::Step step) {
  step.app = std::string(proto::kAppWord);
  step.proto = proto::Version;
  proto::Msg m;
  m.type = proto::THello;
  m.data = proto::Marshal(step);
  return m;
}

// The step a frame carries, or nullopt when it is not a THello, its JSON does
// not parse, or it is not this program's.
inline std::optional<proto::Step> StepOf(const proto::Msg& m) {
  if (m.type != proto::THello) return std::nullopt;
  auto step = proto::ParseStep(m.data);
  if (!step || step->app != proto::kAppWord) return std::nullopt;
  return std::move(*step);
}

}  // namespace netx
