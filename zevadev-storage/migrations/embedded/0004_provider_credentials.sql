CREATE TABLE provider_credentials (
    provider_id TEXT PRIMARY KEY NOT NULL,
    key_ciphertext TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
