#pragma once
// Waits for a top-level window of $DISPLAY with a given title to be mapped
// (watching the root window's map notifications, without polling).
#include <string>

class MapWatch {
public:
    MapWatch() = default;
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    bool Open();  // before the program starts, so that no map is missed
    bool WaitForMapped(const std::string& title, int timeoutMs);

private:
    void* m_display = nullptr;
};
