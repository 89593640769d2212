// The two floors a run's wall time is compared with.
//
// The protocol floor is the standard mode's own: it replays the protocol on a
// virtual clock with every sleep the engine must take, every status poll the
// device's busy time forces, and every byte at the line speed (UART only: the
// simulated USB moves bytes without a line model). Overlap is kept where it
// is real: a data frame is still on the line while the host sleeps before its
// status poll. Fast mode should beat it by far.
//
// The device floor is what a perfect host needs with no sleeps at all: the
// device's erase time, and per block its pick-up latency and programming
// time, plus the wire time of what must cross a serial line. USB: erase of
// the pages the image covers, then per block pickupMs + the block time (USB
// bytes cost nothing here). UART: the erase command frame, the erase of the
// whole space, one status reply; each SetAddress frame with its status
// request and reply (the UART path checks the offset); per block the data
// frame, then max(pickupMs + uartBlockMs, status request wire time) (the
// request may be on the line while the block is programmed, as long as it
// arrives when the device is done), then the status reply. Frames carry 4
// bytes around their payload, 10 bits a byte. No host can be faster.
#pragma once

#include "tools/bench/benchrun.h"

struct SimTiming;

// The standard mode's floor, in milliseconds.
double protocolFloorMs(Path path, int length, int baud, const SimTiming &timing);
// What a perfect host needs: the device's own times and the wire, no sleeps;
// in milliseconds.
double deviceFloorMs(Path path, int length, int baud, const SimTiming &timing);
