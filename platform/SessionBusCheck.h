#pragma once
// Whether the session bus answers, asked before the application object exists.
// Qt's accessibility bridge and SDL2 connect to the session bus on the window's
// thread and wait for it without a limit: a bus that accepts the connection and
// never answers would hold the start-up for good. The desk asks first, with a
// deadline, and when the bus does not answer it starts without it.
#include <QString>

struct SessionBusCheck {
    bool answered = true; // also when there is nothing to ask (no address, not a local one)
    QString problem;      // when it did not answer: what went wrong, in Spanish
};

// Connects to the bus DBUS_SESSION_BUS_ADDRESS names (unix:path= or unix:abstract=),
// logs in and says Hello, all within timeoutMs.
SessionBusCheck CheckSessionBus(int timeoutMs);

// Makes every later user of the session bus (Qt, SDL2, the media keys) fail at
// once instead of waiting: the address is replaced by one nothing can connect to.
void DisableSessionBus();
