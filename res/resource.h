// Resource and control ids of the program.
#pragma once

#include "platform/resource.h"

enum : UINT {
    IDD_ABOUTBOX = 100,    // dialog template: the about box
    IDR_MAINFRAME = 128,   // icon: the application icon
    IDD_CONTROLBAR = 130,  // dialog template: the control bar
    IDC_RANGE_50 = 1002,   // radio button "50..100", first of the range group
    IDC_RANGE_75 = 1003,   // radio button "75..150"
    IDC_RANGE_100 = 1004,  // radio button "100..200"
    IDC_RANGE_150 = 1005,  // radio button "150..300", last of the range group
    IDC_READOUT = 1006,    // the read-only tempo field
};
