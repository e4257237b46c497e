// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <vector>

// The value below which a share `p` (0 to 1) of `values` lies: the nearest of the sorted
// values, 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The middle value; of an even count, the upper of the two in the middle.
inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}
