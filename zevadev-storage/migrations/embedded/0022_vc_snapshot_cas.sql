CREATE TABLE vc_snapshot_chunks (
    workspace_id TEXT NOT NULL,
    chunk_hash TEXT NOT NULL,
    ciphertext BLOB NOT NULL,
    nonce BLOB NOT NULL CHECK (length(nonce) = 12),
    plaintext_size INTEGER NOT NULL CHECK (plaintext_size >= 0),
    compression TEXT NOT NULL CHECK (compression IN ('plain')),
    table_id TEXT NOT NULL,
    created_at_utc_ms INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, chunk_hash)
);
CREATE TABLE vc_snapshot_manifests (
    workspace_id TEXT NOT NULL,
    manifest_id TEXT NOT NULL,
    commit_id TEXT NOT NULL,
    table_id TEXT NOT NULL,
    manifest_hash TEXT NOT NULL,
    manifest_json TEXT NOT NULL,
    row_count INTEGER NOT NULL CHECK (row_count >= 0),
    field_count INTEGER NOT NULL CHECK (field_count >= 0),
    created_at_utc_ms INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, manifest_id)
);
CREATE INDEX vc_snapshot_manifests_commit_idx ON vc_snapshot_manifests(workspace_id, commit_id);
CREATE INDEX vc_snapshot_manifests_table_idx
    ON vc_snapshot_manifests(workspace_id, table_id, created_at_utc_ms);
