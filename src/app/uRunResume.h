#pragma once

// Offering, at start-up, to finish a run that was cut off.

class TDornFBUMainForm;

// A run that did not end (killed, crashed, the machine stopped): says how
// many files of which run were not sent and offers to finish it. Yes sends
// only those, with the saved account found by its id; No forgets the run. A
// run that ended is forgotten without a word. Returns whether a run starts.
bool OfferUnfinishedRun(TDornFBUMainForm &main);
