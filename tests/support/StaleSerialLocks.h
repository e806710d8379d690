#pragma once
// A port holder killed with SIGKILL leaves its serial lock file (/var/lock/LCK..pts_N) behind.
// The next opener of that device removes a stale file itself, but only when it may delete it: in
// the sticky lock folder a program running as another user (the window as nobody) may not, and is
// refused the port. A reboot clears the folder; the tests that kill a holder, or open ports as
// another user, clear it themselves.

// Removes every LCK.. file in the lock folder whose holder is no longer alive; returns how many.
int removeStaleSerialLocks();
