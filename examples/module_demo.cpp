// The library's main job, run on the simulated board: what a program that
// drives the module does, with a readable account of what happened on the
// GPIO lines after each step.
#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <cstdio>

namespace {

struct PinMapLine {
    int line;
    const char* role;
};

// The module's fourteen lines, as bring-up sets them.
constexpr PinMapLine kPinMap[] = {
    {11, "SPI clock"}, {10, "SPI data"}, {8, "CE0"},     {7, "CE1"},    {17, "output"},
    {18, "output"},    {13, "output"},   {22, "output"}, {6, "output"}, {23, "output"},
    {5, "input"},      {19, "input"},    {27, "input"},  {24, "input"}};

const char* pull_name(int pull) {
    switch (pull) {
    case SIMBOARD_PULL_UP: return "up";
    case SIMBOARD_PULL_DOWN: return "down";
    default: return "off";
    }
}

void print_lines(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("  %-5s %-10s %-9s %-5s %s\n", "GPIO", "role", "direction", "pull", "level");
    for (const PinMapLine& p : kPinMap) {
        simboard_line s{};
        simboard_line_state(p.line, &s);
        std::printf("  %-5d %-10s %-9s %-5s %s%s\n", p.line, p.role,
                    s.direction == SIMBOARD_DIR_OUTPUT ? "output" : "input", pull_name(s.pull),
                    s.level ? "high" : "low", s.driven ? " (driven from outside)" : "");
    }
}

} // namespace

int main() {
    std::printf("Board access demo on the simulated board: no real GPIO line is touched.\n\n");

    // Bring-up prints its own one line (ending in a carriage return).
    const int status = DEV_ModuleInit();
    std::printf("DEV_ModuleInit() returned %d\n", status);
    if (status != 0) {
        return 1;
    }
    std::printf("software_spi: clock %u, data %u, mode %u, delay_loops %u\n",
                software_spi.clock_pin, software_spi.data_pin, software_spi.mode,
                software_spi.delay_loops);
    print_lines("After DEV_ModuleInit:");

    // A caller drives and reads single lines. Here something outside pulls
    // input 24 low, as a button to ground would.
    simboard_drive(24, 0);
    DEV_Digital_Write(17, 0);
    std::printf("\nDEV_Digital_Write(17, 0); DEV_Digital_Read(17) = %u\n", DEV_Digital_Read(17));
    std::printf("input 24 pulled low from outside: DEV_Digital_Read(24) = %u\n",
                DEV_Digital_Read(24));
    std::printf("input 19 left alone (pull-up):    DEV_Digital_Read(19) = %u\n",
                DEV_Digital_Read(19));
    simboard_release(24);
    DEV_Delay_ms(1);

    DEV_ModuleExit();
    print_lines("After DEV_ModuleExit:");

    std::printf("\n%zu GPIO-layer calls in all.\n", simboard_event_count());
    return 0;
}
