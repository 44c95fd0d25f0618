// The GANTOR procedure entry.
#include "frame/frame.h"

namespace tov::gantor {

void GantorProcedure(void*, void*, void*, void*) {
  frame::LogLine("NOTE: PROC GANTOR cannot run its optimisation yet; the step ends.");
  frame::EndStep(0);
}

}  // namespace tov::gantor

TOV_DEFINE_MODULE("gantor  ", 0x47414E54, &tov::gantor::GantorProcedure)
