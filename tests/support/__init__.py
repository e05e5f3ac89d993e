"""What the test files share: the SWAT layouts and the model's reads, the
reference edits, the writer's call, isolated calls, the system's messages,
and the native check programs' build."""
