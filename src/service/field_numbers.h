// Numbers in observation text.  Clients that want their values back bit
// for bit send them as hexadecimal floating point ("0x1.8p+1"); strtod
// reads those exactly but slowly, and it was most of the server's time.
#pragma once

// Same value and same end as std::strtod(text, end): hexadecimal texts
// whose digits fit 53 bits are read directly, everything else by strtod.
double readFieldNumber(const char* text, char** end);
