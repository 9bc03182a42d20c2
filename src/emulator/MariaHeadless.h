// The register emulator without a window (no display): the port path and
// the device first, then one line a job on standard output; the traffic on
// standard error when that is a terminal. The jobs go to the device the
// window's choice names ("DeviceCode" in section [Maria] of settings.ini in
// the data folder). Ends on SIGINT, SIGTERM or SIGHUP (after
// CatchStopSignals): a job that runs then is cancelled and answered first.
#pragma once

namespace tavrix {

int RunMariaHeadless();

}  // namespace tavrix
