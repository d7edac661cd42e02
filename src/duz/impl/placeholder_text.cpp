namespace duz { int placeholder_text; }
