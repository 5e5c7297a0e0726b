-- Storing a scan at a cost that follows the size of the listing, not the
-- size of the database.
--
-- velmora_store_listing stores one channel's listing (one array per field,
-- one element per video, each video once) scanned at `scanned` and returns
-- the number of videos it met for the first time. Being a PL/pgSQL
-- function, its statements are planned once per connection and the plans
-- are kept, instead of planning one large statement with the listing's
-- arrays as constants on every scan. The kept plan is the generic one,
-- chosen without the listing's values or the tables' statistics at hand,
-- and without sequential scans: every lookup below is an index probe per
-- video by construction, so neither a long listing nor statistics that
-- call video_stats empty (after a mass delete) turn it into a scan of a
-- whole table. No JIT: compiling costs more than running the probes.
--
-- First the videos the database knows: they take the listing's texts
-- where it has any and its counters where its scan is the newest (every
-- expression reads the stored row, its latest version when another writer
-- changed it meanwhile, so the newer scan time decides however two
-- writers interleave). Then the new ones. Updating before inserting,
-- rather than one INSERT … ON CONFLICT, keeps a rescan from building a row
-- to insert for every video it lists: that row's folded caption was
-- computed and thrown away. A video another writer inserts between the
-- two steps is skipped by the insert and taken by the update of the next
-- round, which changes nothing in the rows the first round wrote (the
-- same listing applied twice ends as applied once).
--
-- Then the snapshots, in a statement that finds each video by its TikTok
-- id: a video gets one unless a snapshot of the last 23 hours before
-- `scanned` already holds the same counters. The rule reads only the
-- snapshots stored before this listing, since the statement does not see
-- its own rows. The velocity order ends as it did when all of it was one
-- statement: the videos' triggers recompute the listed videos before
-- their new snapshots exist, and those snapshots can change a velocity
-- only as reference points of an older scan, which the snapshots' trigger
-- catches.
CREATE OR REPLACE FUNCTION velmora_store_listing(
    ids TEXT[], urls TEXT[], captions TEXT[], posted TIMESTAMPTZ[], durations INT[], thumbs TEXT[],
    view_counts BIGINT[], like_counts BIGINT[], comment_counts BIGINT[], share_counts BIGINT[],
    save_counts BIGINT[], channel BIGINT, scanned TIMESTAMPTZ) RETURNS INT
LANGUAGE plpgsql
SET plan_cache_mode = force_generic_plan
SET enable_seqscan = off
SET jit = off
AS $$
DECLARE
    listed CONSTANT INT := coalesce(cardinality(ids), 0);
    known INT;
    added INT;
    fresh INT := 0;
BEGIN
    LOOP
        UPDATE videos AS v SET
            caption   = CASE WHEN x.caption <> '' THEN x.caption ELSE v.caption END,
            thumb_url = CASE WHEN x.thumb_url <> '' THEN x.thumb_url ELSE v.thumb_url END,
            duration  = CASE WHEN x.duration > 0 THEN x.duration ELSE v.duration END,
            views     = CASE WHEN scanned >= v.last_seen_at THEN x.views ELSE v.views END,
            likes     = CASE WHEN scanned >= v.last_seen_at THEN x.likes ELSE v.likes END,
            comments  = CASE WHEN scanned >= v.last_seen_at THEN x.comments ELSE v.comments END,
            shares    = CASE WHEN scanned >= v.last_seen_at THEN x.shares ELSE v.shares END,
            saves     = CASE WHEN scanned >= v.last_seen_at THEN x.saves ELSE v.saves END,
            first_seen_at = LEAST(v.first_seen_at, scanned),
            last_seen_at  = GREATEST(v.last_seen_at, scanned),
            status = 'active',
            missing_scans = 0
        FROM unnest(ids, captions, durations, thumbs,
                    view_counts, like_counts, comment_counts, share_counts, save_counts)
            AS x(tiktok_id, caption, duration, thumb_url, views, likes, comments, shares, saves)
        WHERE v.tiktok_id = x.tiktok_id;
        GET DIAGNOSTICS known = ROW_COUNT;
        EXIT WHEN known >= listed;

        INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at, duration, thumb_url,
                            first_seen_at, last_seen_at, views, likes, comments, shares, saves)
        SELECT x.tiktok_id, channel, x.url, x.caption, x.posted_at, x.duration, x.thumb_url,
               scanned, scanned, x.views, x.likes, x.comments, x.shares, x.saves
        FROM unnest(ids, urls, captions, posted, durations, thumbs,
                    view_counts, like_counts, comment_counts, share_counts, save_counts)
            AS x(tiktok_id, url, caption, posted_at, duration, thumb_url, views, likes, comments, shares, saves)
        WHERE NOT EXISTS (SELECT 1 FROM videos w WHERE w.tiktok_id = x.tiktok_id)
        ON CONFLICT (tiktok_id) DO NOTHING;
        GET DIAGNOSTICS added = ROW_COUNT;
        fresh := fresh + added;
        EXIT WHEN known + added >= listed;
    END LOOP;

    INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares, saves)
    SELECT v.id, scanned, x.views, x.likes, x.comments, x.shares, x.saves
    FROM unnest(ids, view_counts, like_counts, comment_counts, share_counts, save_counts)
        AS x(tiktok_id, views, likes, comments, shares, saves)
    JOIN videos v ON v.tiktok_id = x.tiktok_id
    WHERE (SELECT o.video_id FROM video_stats o
           WHERE o.video_id = v.id
             AND o.scanned_at > scanned - INTERVAL '23 hours'
             AND o.views = x.views AND o.likes = x.likes AND o.comments = x.comments
             AND o.shares = x.shares AND o.saves = x.saves
           LIMIT 1) IS NULL;
    RETURN fresh;
END
$$;

-- The folded caption becomes a plain column kept by triggers (the stored
-- values stay): a generated column is computed again on every update of
-- its row, and a scan updates every video it lists, almost always with
-- the caption it already had. Folding costs tens of microseconds per
-- caption. It now happens when a video is inserted and when its caption
-- changes; a write that sets the folded caption itself gets it folded
-- from the caption all the same.
ALTER TABLE videos ALTER COLUMN caption_fold DROP EXPRESSION IF EXISTS;

CREATE OR REPLACE FUNCTION videos_fold_caption() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    NEW.caption_fold := velmora_fold(NEW.caption);
    RETURN NEW;
END
$$;

CREATE OR REPLACE TRIGGER videos_fold_caption_ins BEFORE INSERT ON videos
    FOR EACH ROW EXECUTE FUNCTION videos_fold_caption();
CREATE OR REPLACE TRIGGER videos_fold_caption_upd BEFORE UPDATE OF caption, caption_fold ON videos
    FOR EACH ROW
    WHEN (NEW.caption IS DISTINCT FROM OLD.caption OR NEW.caption_fold IS DISTINCT FROM OLD.caption_fold)
    EXECUTE FUNCTION videos_fold_caption();

-- The velocity order's recomputation as PL/pgSQL, so its statement is
-- planned once per connection instead of at every trigger call (a SQL
-- function is planned anew each time it runs). The same statement as
-- before.
CREATE OR REPLACE FUNCTION video_velocity_order_refresh(ids BIGINT[]) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO video_velocity_order AS o (video_id, like_velocity)
    SELECT vv.video_id, COALESCE(vv.like_velocity, 0)
    FROM video_velocity vv
    WHERE vv.video_id = ANY (ids)
    ON CONFLICT (video_id) DO UPDATE SET like_velocity = EXCLUDED.like_velocity
    WHERE o.like_velocity IS DISTINCT FROM EXCLUDED.like_velocity;
END
$$;

-- New snapshots: each is compared with its video's last scan through a
-- probe of the videos' primary key. As a join the kept plan was whatever
-- suited the first statement of the connection (a hash over every video
-- after a deep scan, kept for the short ones).
CREATE OR REPLACE FUNCTION video_velocity_order_new_snapshots() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(
        SELECT DISTINCT c.video_id FROM changed c
        WHERE c.scanned_at <= (SELECT v.last_seen_at FROM videos v WHERE v.id = c.video_id)
                              - INTERVAL '45 minutes'));
    RETURN NULL;
END
$$;
