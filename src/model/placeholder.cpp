// Filled by the subsystem's own classes.
