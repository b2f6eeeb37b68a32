CREATE UNIQUE INDEX commits_workspace_id_id_unique ON commits(workspace_id, id);
CREATE TABLE commit_list_metadata (
    commit_id TEXT NOT NULL PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    append_seq INTEGER NOT NULL CHECK (append_seq > 0),
    kind TEXT NOT NULL,
    provider_id TEXT,
    durability_tier TEXT NOT NULL CHECK (durability_tier IN ('primary', 'minor', 'ephemeral')),
    UNIQUE (workspace_id, commit_id),
    FOREIGN KEY (workspace_id, commit_id) REFERENCES commits(workspace_id, id) ON DELETE CASCADE
);
CREATE UNIQUE INDEX commit_list_metadata_workspace_append_seq_unique
    ON commit_list_metadata(workspace_id, append_seq);
CREATE INDEX commit_list_metadata_workspace_durability_idx
    ON commit_list_metadata(workspace_id, durability_tier, append_seq);
CREATE INDEX commit_list_metadata_workspace_kind_idx
    ON commit_list_metadata(workspace_id, kind, append_seq);
CREATE INDEX commit_list_metadata_workspace_provider_idx
    ON commit_list_metadata(workspace_id, provider_id, append_seq) WHERE provider_id IS NOT NULL;
CREATE TABLE commit_table_scope (
    workspace_id TEXT NOT NULL,
    commit_id TEXT NOT NULL,
    table_id TEXT NOT NULL,
    PRIMARY KEY (commit_id, table_id),
    FOREIGN KEY (workspace_id, commit_id)
        REFERENCES commit_list_metadata(workspace_id, commit_id) ON DELETE CASCADE
);
CREATE INDEX commit_table_scope_lookup_idx ON commit_table_scope(workspace_id, table_id, commit_id);
