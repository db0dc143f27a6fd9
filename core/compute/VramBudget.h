#pragma once
// The process-wide account of GPU memory: backends reserve the bytes of their
// device buffers before allocating them and release them afterwards, so the
// user can cap what texture work may take and the benchmark can report a peak.

#include <cstdint>
#include <string>

namespace twk {

// A copy of the account. Counters only grow; nothing resets them.
struct VramBudget {
    std::uint64_t limitBytes = 0;   // cap; 0 means none
    std::uint64_t inUseBytes = 0;   // reserved now
    std::uint64_t peakBytes = 0;    // largest inUseBytes so far
    std::uint64_t reservations = 0; // granted reservations
    std::uint64_t refused = 0;      // refused reservations
};

// ---- Limit ----

// The cap in bytes; 0 when there is none.
std::uint64_t vramBudgetLimit();

// Sets the cap (0 removes it). Existing reservations stay; later ones are
// checked against the new cap.
void setVramBudgetLimit(std::uint64_t bytes);

// ---- Reservations ----

// Records a reservation of bytes and returns true, unless a cap is set and
// in-use plus bytes would exceed it: then only the refused counter changes and
// error says "GPU memory budget exceeded: need N MB, U of L MB already in use".
bool reserveVram(std::uint64_t bytes, std::string& error);

// Gives bytes back; in-use never drops below 0 and the peak stays.
void releaseVram(std::uint64_t bytes);

// Gives a reservation that reserveVram granted back when the scope ends, on every way out.
class VramReservation {
public:
    explicit VramReservation(std::uint64_t bytes) : bytes_(bytes) {}
    ~VramReservation() { releaseVram(bytes_); }
    VramReservation(const VramReservation&) = delete;
    VramReservation& operator=(const VramReservation&) = delete;

private:
    std::uint64_t bytes_;
};

// All five fields, read together under the account's lock.
VramBudget vramBudgetSnapshot();

} // namespace twk
