// Resource and control ids of the program.
#pragma once

#include "platform/resource.h"
#include "tempo/ranges.h"

enum : UINT {
    IDD_ABOUTBOX = 100,    // dialog template: the about box
    IDR_MAINFRAME = 128,   // icon: the application icon
    IDD_CONTROLBAR = 130,  // dialog template: the control bar
    // The range group's radio buttons, whose ids and labels the engine's range table gives.
    IDC_RANGE_50 = kTempoRanges[0].nButton,   // "50..100", first of the group
    IDC_RANGE_75 = kTempoRanges[1].nButton,   // "75..150"
    IDC_RANGE_100 = kTempoRanges[2].nButton,  // "100..200"
    IDC_RANGE_150 = kTempoRanges[3].nButton,  // "150..300", last of the group
    IDC_READOUT = 1006,                       // the read-only tempo field
};

// The bar checks and reads the group as the span IDC_RANGE_50..IDC_RANGE_150 and start-up checks
// IDC_RANGE_75: the names cover the table in order, and no other control of the bar lies inside
// the span.
static_assert(kTempoRangeCount == 4 && IDC_RANGE_50 == kRangeButtonFirst && IDC_RANGE_150 == kRangeButtonLast);
static_assert(IDC_RANGE_75 == kTempoRanges[kStartRange].nButton);
static_assert(IDC_READOUT > kRangeButtonLast && ID_APP_ABOUT > kRangeButtonLast);
