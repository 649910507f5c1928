// Placeholder: replaced by the work that builds this file.
