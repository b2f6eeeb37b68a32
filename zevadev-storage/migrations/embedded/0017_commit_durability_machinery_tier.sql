CREATE TABLE commit_list_metadata_new (
    commit_id TEXT NOT NULL PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    append_seq INTEGER NOT NULL CHECK (append_seq > 0),
    kind TEXT NOT NULL,
    provider_id TEXT,
    durability_tier TEXT NOT NULL
        CHECK (durability_tier IN ('primary', 'minor', 'machinery', 'ephemeral')),
    UNIQUE (workspace_id, commit_id),
    FOREIGN KEY (workspace_id, commit_id) REFERENCES commits(workspace_id, id) ON DELETE CASCADE
);
INSERT INTO commit_list_metadata_new
    SELECT commit_id, workspace_id, append_seq, kind, provider_id, durability_tier
    FROM commit_list_metadata;
DROP TABLE commit_list_metadata;
ALTER TABLE commit_list_metadata_new RENAME TO commit_list_metadata;
CREATE UNIQUE INDEX commit_list_metadata_workspace_append_seq_unique
    ON commit_list_metadata(workspace_id, append_seq);
CREATE INDEX commit_list_metadata_workspace_durability_idx
    ON commit_list_metadata(workspace_id, durability_tier, append_seq);
CREATE INDEX commit_list_metadata_workspace_kind_idx
    ON commit_list_metadata(workspace_id, kind, append_seq);
CREATE INDEX commit_list_metadata_workspace_provider_idx
    ON commit_list_metadata(workspace_id, provider_id, append_seq) WHERE provider_id IS NOT NULL;
