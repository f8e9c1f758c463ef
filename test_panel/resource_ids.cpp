#include "resource_ids.h"

#include <algorithm>
#include <iterator>

namespace vantrel {
namespace {

struct NamedControl {
    int id;
    const char* name;
};

constexpr NamedControl kControlNames[] = {
    {IDC_STATIC, "IDC_STATIC"}, {IDC_SEND, "IDC_SEND"},   {IDC_RECEIVE, "IDC_RECEIVE"}, {IDC_OPEN, "IDC_OPEN"},
    {IDC_PORT, "IDC_PORT"},     {IDC_CLOSE, "IDC_CLOSE"}, {IDC_BAUD, "IDC_BAUD"},       {IDC_AC0, "IDC_AC0"},
    {IDC_AC1, "IDC_AC1"},       {IDC_AC2, "IDC_AC2"},     {IDC_AC3, "IDC_AC3"},         {IDC_AM0, "IDC_AM0"},
    {IDC_AM1, "IDC_AM1"},       {IDC_AM2, "IDC_AM2"},     {IDC_AM3, "IDC_AM3"},         {IDC_LIST, "IDC_LIST"},
    {IDC_STOP, "IDC_STOP"},     {IDC_MOD, "IDC_MOD"},     {IDC_ID, "IDC_ID"},           {IDC_RTR, "IDC_RTR"},
    {IDC_DLC, "IDC_DLC"},       {IDC_D0, "IDC_D0"},       {IDC_D1, "IDC_D1"},           {IDC_D2, "IDC_D2"},
    {IDC_D3, "IDC_D3"},         {IDC_D4, "IDC_D4"},       {IDC_D5, "IDC_D5"},           {IDC_D6, "IDC_D6"},
    {IDC_D7, "IDC_D7"},         {IDC_BOARD, "IDC_BOARD"},
};

}  // namespace

const char* ControlName(int id) {
    const auto* found = std::find_if(std::begin(kControlNames), std::end(kControlNames),
                                     [id](const NamedControl& control) { return control.id == id; });
    return found == std::end(kControlNames) ? "" : found->name;
}

}  // namespace vantrel
