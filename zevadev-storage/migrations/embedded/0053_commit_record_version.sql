-- Commits carry the version of their own record format, 2, rather than the database's schema
-- version that older writers stored there.
UPDATE commits SET schema_version = 2 WHERE schema_version IS NOT 2;
