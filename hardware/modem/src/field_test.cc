// The field-test status queries: "AT<name>?" for a name of `FieldTest::lines` answers
// "<name>: <line>"; the set form of such a name, or a name that has no line, answers ERROR.
#include "hardware/modem/field_test.h"

#include <cctype>

#include "hardware/modem/interpreter.h"

namespace modem {

FieldTest DefaultFieldTest() {
  FieldTest t;
  auto& l = t.lines;
  // ARFCN, LAC, RAC, MNC/MCC, six neighbour levels, hopping, last registered network, TMSI,
  // periodic update, band, channel in use, RSSI 1 and the reserved field.
  l["$GSM"] = "62,\"1A2B\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105,1,\"00101\",\"7F3A21C0\",30,1,4,-75,0";
  l["$GPRS"] = "1,0,0,0,3240,1,1,5,0,0,10,1,20,4,-80,2,3";
  l["$AMR"] = "0,7,5,3,1,12,2";
  l["$2G_RESEL_PARA"] = "7,7,3,5,2";
  l["$2G_RESEL_STATUS"] = "62,-75,2,100,10700,-85,-7,101,10700,-90,-9,102,10712,-95,-11,103,10712,-99,-13";
  l["$3G_RESEL_PARA"] = "0,10,8,6,-18,-115,4,2,1,0,3,0,5,0,-18,-115,-16,-113,-14,-111,2";
  l["$3G_RESEL_STATUS"] =
      "100,10700,-60,3,256,1000,4,100,10700,-85,-82,-7,-5,101,10700,-90,-88,-9,-8,102,10712,-95,-93,-11,-10,"
      "103,10712,-99,-97,-13,-12,2,62,-75,-73,70,-80,-79";
  l["$WCDMA"] = "3,6,10700,-60,3,256,1000,2,100,101,0,4A,FFFF";
  l["$L3_RRC_SIGNAL"] = "0,37,2,38,1,39,3,17,1,19,3,31,1,32,4,47,6,20,5,48";
  l["$PRACH_RACH_INFO"] = "-20,3,1,5,1234";
  const std::string dch = "-60,100,3,256,1000,101,3,256,900,102,3,256,800,103,3,256,700,104,3,256,600,105,3,256,500";
  l["$3G_DCH_STATUS_A"] = dch;
  l["$3G_DCH_STATUS_M"] = dch;
  l["$3G_DCH_STATUS_D"] = dch;
  l["$3G_NEIGHBOR_ST"] = "10700,0,100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119";
  l["$3G_NEIGHBOR_ST_2"] = "10712,0,200,201,202,203,204,205,206,207,208,209,210,211,212,213,214,215,216,217,218,219";
  l["$3G_BLER_STATUS"] = "3,100,1,50,0,2,60,1,3,70,2,4,0,0,5,0,0,6,0,0,7,0,0,8,0,0";
  const std::string dl_tf = "1,2,3,2,2,3,1,150,4,0,336,2,148,1,96,4,0,0,0,0";
  l["$3G_DL_TF_STATUS"] = dl_tf;
  l["$3G_DL_TF_STATUS_2"] = dl_tf;
  l["$3G_DL_TF_STATUS_3"] = dl_tf;
  l["$3G_UL_TF_STATUS"] = "2,1,0,2,3,1,150,2,0,3,3,2,160,3,1,0,0,0,0";
  l["$3G_DL_RLC_AM_ST"] = "2,16,3,1200,17,5,5400,0,0,0,0,0,0";
  l["$3G_UL_RLC_AM_ST"] = "2,16,3,800,17,5,2600,0,0,0,0,0,0";
  l["$HSDPA_CQI_STATUS"] = "22,21,23,20,22,24,19,22,21,23";
  l["$3G_AGC_STATUS"] = "-20,-60,-19,-61,-21,-59,-20,-62,-18,-60,-20,-63,-22,-58,-19,-60,-20,-61,-21,-60";
  // Event, then for a start the cell (and its frequency), for an end the result (1 success) and
  // the failure reason.
  l["$3G_RESEL_EVENT"] = "0,101,10700,1,1,0,2,102,10712,3,0,1,4,62,0,5,0,6,0,103,10700,1,1,0,0,0,0,1,1,0";
  l["$3G_DL_TF_COMB_ST"] = "1,2,5,0-1-0,1-1-2";
  l["$3G_DL_TF_COMB_ST_2"] = "2-1-0,3-2-0,4-0-1";
  l["$3G_DL_TF_COMB_ST_3"] = "0-0-0,1-0-0,2-0-0";
  return t;
}

std::optional<bool> Interpreter::ExecuteFieldTest(const std::string& cmd, std::string& out) {
  if (cmd.empty() || cmd[0] != '$') return std::nullopt;
  size_t op = cmd.find_first_of("=?");
  std::string name;
  for (char c : cmd.substr(0, op)) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto line = field_test_.lines.find(name);
  if (line == field_test_.lines.end()) return std::nullopt;
  if (op == std::string::npos || cmd.substr(op) != "?") return false;
  out += Info(name + ": " + line->second);
  return true;
}

}  // namespace modem
