ALTER TABLE commits ADD COLUMN short_id TEXT;
CREATE UNIQUE INDEX commits_workspace_short_id_uidx ON commits(workspace_id, short_id);
