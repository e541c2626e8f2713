// dosmachine show --json: the view of a machine's tables as a JSON document
// of the schema "dosint.show/1" (docs/json.md), record by record; diff puts
// the same records side by side.
#pragma once
#include <nlohmann/json.hpp>

#include "dosmachine/json_stream.h"
#include "dosmachine/view.h"

namespace dosmachine {

using Json = nlohmann::ordered_json;

constexpr const char* SHOW_SCHEMA = "dosint.show/1";

// The document, written as it is made (JsonStream: within the report's bound).
void write_show_json(const MachineView& view, JsonStream& out);

// The records of the document, one each.
Json lol_json(const MachineView& view);
Json device_json(const DeviceRecord& device);
Json dpb_json(const DpbRecord& dpb);
Json cds_json(const CdsRecord& entry);
Json sft_block_json(const SftBlockRecord& block);
Json sft_json(const SftRecord& entry);
Json mcb_json(const McbRecord& block);
Json process_json(const ProcessRecord& process);
Json handle_json(const HandleRecord& handle);
Json vector_json(const VectorRecord& vector);
// The machine's facts (machine.toml) and the BIOS's.
Json facts_json(const MachineView& view);
Json bios_json(const MachineView& view);

// "SSSS" and "SSSS:OOOO", as the text reports write them.
std::string hex16(uint16_t value);

}  // namespace dosmachine
