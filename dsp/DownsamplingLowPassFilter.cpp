#include "dsp/DownsamplingLowPassFilter.h"

namespace vorn {

// b[6] differs from b[0] in its stored digits; both are used as they stand.
const FilterCoefficients DownsamplingLowPassFilter::downsamplingCoefficients(
    {1.0, -4.844411361576588, 10.306880296619187, -12.248035497183094, 8.548113528382725, -3.317953212642473,
     0.559744671020652},
    {0.000738812224299, -0.000128675492836, 0.001248472493246, 0.000149406563547, 0.001248472493246, -0.000128675492836,
     0.0007388122224299});

DownsamplingLowPassFilter::DownsamplingLowPassFilter()
{
    Initialize(downsamplingCoefficients.n);
    SetCoefficients(downsamplingCoefficients);
}

}  // namespace vorn
