#pragma once
// Settle a call's mode and force or clear the option bits it implies.
unsigned int processDefaultGrow();
unsigned int processDefaultPredict();
unsigned int processDefaultCDL();
