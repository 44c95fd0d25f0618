// step_record.cpp - reading back what a step read and wrote, for the step
// summary and the report page.
#include "host/core/step_record.h"

#include "host/core/objects.h"
#include "host/core/runtime.h"

namespace tov::host {

std::shared_ptr<const MemoryTable> ReadWhole(DataSetReader& reader, std::string& error) {
  auto t = std::make_shared<MemoryTable>();
  const std::vector<Variable>& vars = reader.Variables();
  for (const Variable& v : vars) {
    MemoryColumn c;
    c.Var = v;
    t->Columns.push_back(std::move(c));
  }
  Row row;
  for (;;) {
    const ReadStatus st = reader.Next(row);
    if (st == ReadStatus::End) break;
    if (st == ReadStatus::Error) {
      error = reader.ErrorText();
      return nullptr;
    }
    for (std::size_t i = 0; i < vars.size(); ++i) {
      MemoryColumn& c = t->Columns[i];
      if (c.Var.type == VarType::Numeric)
        c.Numbers.push_back(row[i].number);
      else
        c.Texts.push_back(row[i].text);
    }
    ++t->Rows;
  }
  return t;
}

// The inputs the step opened and the outputs it published, read back now,
// before a later step can replace them. A data set that cannot be read back
// is left out with a warning: the report then lacks it, the run does not.
void RecordStepTables(Runtime& rt, StepState& s, StepRecord& record) {
  std::string error;
  for (const auto& in : s.inputs) {
    if (!in->reopen) continue;
    std::unique_ptr<DataSetReader> r = in->reopen(error);
    std::shared_ptr<const MemoryTable> t = r ? ReadWhole(*r, error) : nullptr;
    if (t) record.inputs.push_back({in->display, std::move(t)});
  }
  for (const auto& o : s.outputs) {
    if (!o->committed || o->spec == nullptr || o->spec->library == nullptr) continue;
    std::unique_ptr<DataSetReader> r = o->spec->library->OpenRead(o->spec->member, error);
    std::shared_ptr<const MemoryTable> t = r ? ReadWhole(*r, error) : nullptr;
    if (t)
      record.outputs.push_back({o->spec->display, std::move(t)});
    else
      rt.log().Warning("The report leaves out " + o->spec->display + ": " + error);
  }
  record.variables = rt.HostVariables();
}

}  // namespace tov::host
