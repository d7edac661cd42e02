namespace duz { int placeholder_foundation; }
