// The central registration list: amplifier simulation, effects, neural, convolution,
// spectrum, tuner, reverb, delay, chorus, flanger, looper, player and recorder plug-ins register here,
// each class once, under its own URI (a mono twin is a class of its own). The
// index order is fixed by framework/Uris.h, not by the order of these lines or
// of the linker. Registering here also links the plug-in's code into the
// shipped library. A family's Plugins.h names its classes, so a new plug-in
// adds its line here and its URI to framework/Uris.h, and nothing else outside
// its family's folder.
#include "framework/PluginRegistration.h"
#include "framework/Uris.h"

#include "plugins/amp/Plugins.h"
#include "plugins/effects/analysis/Plugins.h"
#include "plugins/effects/basic/Plugins.h"
#include "plugins/effects/bbd/Plugins.h"
#include "plugins/effects/convolution/Plugins.h"
#include "plugins/effects/delays/Plugins.h"
#include "plugins/effects/equalisers/Plugins.h"
#include "plugins/effects/modulation/Plugins.h"
#include "plugins/effects/reverb/Plugins.h"
#include "plugins/neural/ml/Plugins.h"
#include "plugins/neural/nam/Plugins.h"
#include "plugins/recording/looper/Plugins.h"
#include "plugins/recording/player/Plugins.h"
#include "plugins/recording/recorder/Plugins.h"

// Amplifier simulation.
VORN_REGISTER_PLUGIN(vorn::InputStage);
VORN_REGISTER_PLUGIN(vorn::PowerStage2);
VORN_REGISTER_PLUGIN(vorn::CabSim);
VORN_REGISTER_PLUGIN(vorn::ToneStack);

// Effects, one line per class in alphabetical order.
VORN_REGISTER_PLUGIN(vorn::SpectrumAnalyzer);
VORN_REGISTER_PLUGIN(vorn::Vorn3BandEq);
VORN_REGISTER_PLUGIN(vorn::Vorn3BandEqStereo);
VORN_REGISTER_PLUGIN(vorn::VornChorus);
VORN_REGISTER_PLUGIN(vorn::VornConvolutionCabIr);
VORN_REGISTER_PLUGIN(vorn::VornConvolutionReverbMono);
VORN_REGISTER_PLUGIN(vorn::VornConvolutionReverbStereo);
VORN_REGISTER_PLUGIN(vorn::VornDelay);
VORN_REGISTER_PLUGIN(vorn::VornFlanger);
VORN_REGISTER_PLUGIN(vorn::VornFlangerStereo);
VORN_REGISTER_PLUGIN(vorn::VornFreeverb);
VORN_REGISTER_PLUGIN(VornGraphicEq);
VORN_REGISTER_PLUGIN(VornMix);
VORN_REGISTER_PLUGIN(VornMultiEcho);
VORN_REGISTER_PLUGIN(VornMultiEchoStereo);
VORN_REGISTER_PLUGIN(VornNoiseGate);
VORN_REGISTER_PLUGIN(vorn::VornParametricEq);
VORN_REGISTER_PLUGIN(vorn::VornParametricEqStereo);
VORN_REGISTER_PLUGIN(VornPhaser);
VORN_REGISTER_PLUGIN(VornTone);
VORN_REGISTER_PLUGIN(VornToneStereo);
VORN_REGISTER_PLUGIN(VornTremolo);
VORN_REGISTER_PLUGIN(VornTremoloMono);
VORN_REGISTER_PLUGIN(vorn::VornTuner);
VORN_REGISTER_PLUGIN(VornVolume);

// Neural amplifier models.
VORN_REGISTER_PLUGIN(vorn::NeuralAmpModeler);
VORN_REGISTER_PLUGIN(vorn::VornML);

// Recording: loopers.
VORN_REGISTER_PLUGIN(VornLooperFour);
VORN_REGISTER_PLUGIN(VornLooperOne);

// Recording: the file player and the recorders.
VORN_REGISTER_PLUGIN(vorn::VornPlayer);
VORN_REGISTER_PLUGIN(vorn::VornRecordMono);
VORN_REGISTER_PLUGIN(vorn::VornRecordStereo);
