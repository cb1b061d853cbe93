#pragma once
// The three frequency grids of the Grid control. A grid is an ascending list of frequencies in
// Hz that the bank focuses its boost candidates onto. Built once when the engine is built (they
// allocate); never touched on the audio thread afterwards except for reading.

#include <vector>

namespace prismel::grids {

// LIN: the analysis bin frequencies k·sample_rate/2048 from 40 Hz to 18 kHz.
std::vector<double> linear(double sample_rate);

// IRR: 120 points over 40 Hz … 18 kHz, log-uniform with a bump around 1 kHz, placed by
// jittered stratified sampling from a fixed seed so every run gets the same grid.
std::vector<double> irregular();

// TET: twelve-tone equal temperament on A4 = 440 Hz, 40 Hz … 18 kHz inclusive.
std::vector<double> tempered();

}  // namespace prismel::grids
